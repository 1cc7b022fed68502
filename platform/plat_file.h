// Small whole files: written through a temporary file and a rename, so a
// reader sees the old contents or the new, never half of them; read with an
// upper bound, so a wrong or hostile file cannot exhaust memory.
#ifndef PLAT_FILE_H
#define PLAT_FILE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// Replaces path with bytes: writes "<path>.tmp.<pid>" beside it (so two
// writers never share a temporary), then renames it over path. On failure
// the temporary is removed, path keeps its old contents, errno is set.
bool replaceFileWhole(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// Reads a whole file of at most maxBytes. False (errno set; EFBIG when the
// file is larger) when it cannot be read whole.
bool readFileBounded(const std::string& path, size_t maxBytes, std::string& out);

// The last maxBytes of a file (all of it when it is smaller).
bool readFileTail(const std::string& path, size_t maxBytes, std::string& out);

// Removes a file; a file that is not there counts as removed.
bool removeFile(const std::string& path);

// Makes one folder (its parent must exist); an existing folder is fine.
bool makeFolder(const std::string& path, unsigned mode = 0755);

}  // namespace plat

#endif
