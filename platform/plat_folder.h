// Folders and what a path is: made, listed, removed with all below them.
// Setup and uninstall lay out and take away an installation tree through
// these; nothing outside the platform layer walks the file system itself.
#ifndef ZEL_PLATFORM_PLAT_FOLDER_H
#define ZEL_PLATFORM_PLAT_FOLDER_H

#include <string>
#include <vector>

namespace plat {

// Makes one folder (its parent must exist) with `mode` less the umask; an
// existing folder is fine.
[[nodiscard]] bool makeFolder(const std::string& path, unsigned mode = 0755);

// Makes one folder that must not be there yet: false with errno (EEXIST
// when something already is).
[[nodiscard]] bool makeNewFolder(const std::string& path, unsigned mode);

// What a path names. kMissing also when it cannot be looked at (errno set).
enum class PathKind { kMissing, kFile, kFolder, kLink, kOther };
// kFollow: what a symbolic link leads to (a dangling one is kMissing);
// kNoFollow: a link is kLink.
enum class Links { kFollow, kNoFollow };
PathKind pathKind(const std::string& path, Links links);

// The permission bits of a path itself (a link is not followed); 0 when it
// cannot be looked at.
unsigned permissionBits(const std::string& path);

// The names in a folder, "." and ".." left out, in the order the folder
// gives them. False with errno when it cannot be read.
[[nodiscard]] bool listFolder(const std::string& path, std::vector<std::string>& names);

// Removes path and, for a folder, everything below it, stopping at the first
// failure. A symbolic link is removed, never what it leads to. True when
// nothing is left at path (a path that was not there counts as removed).
[[nodiscard]] bool removeTree(const std::string& path);

// The canonical form of an existing folder (links resolved), or "" when
// there is none.
std::string canonicalFolder(const std::string& path);

// Makes a new folder that only this account can enter, in the system's
// folder for temporary files ($TMPDIR or /tmp; Windows: the account's
// temporary folder), its name starting with `prefix`.
[[nodiscard]] bool makePrivateTempFolder(const std::string& prefix, std::string& out);

// The home folder of this process's account, from the account database
// (not $HOME); "" when there is none.
std::string accountHomeFolder();

}  // namespace plat

#endif
