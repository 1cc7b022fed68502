// Folders: made, listed, removed whole; the kind of a path.
#include "plat_folder.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace plat {

namespace {

struct FolderCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using FolderHandle = std::unique_ptr<DIR, FolderCloser>;

bool isDotName(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

bool makeFolder(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  return errno == EEXIST && pathKind(path, Links::kFollow) == PathKind::kFolder;
}

bool makeNewFolder(const std::string& path, unsigned mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

PathKind pathKind(const std::string& path, Links links) {
  struct stat st {};
  const int rc = links == Links::kFollow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return PathKind::kMissing;
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
  if (S_ISLNK(st.st_mode)) return PathKind::kLink;
  return PathKind::kOther;
}

unsigned permissionBits(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool listFolder(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  FolderHandle folder(::opendir(path.c_str()));
  if (!folder) return false;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) return errno == 0;
    if (!isDotName(entry->d_name)) names.emplace_back(entry->d_name);
  }
}

bool removeTree(const std::string& path) {
  const PathKind kind = pathKind(path, Links::kNoFollow);
  if (kind == PathKind::kMissing) return errno == ENOENT;
  if (kind != PathKind::kFolder) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  std::vector<std::string> names;
  if (!listFolder(path, names)) return false;
  for (const std::string& name : names) {
    if (!removeTree(path + "/" + name)) return false;
  }
  return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
}

bool makePrivateTempFolder(const std::string& prefix, std::string& out) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return false;  // mode 0700
  out = tmpl;
  return true;
}

std::string canonicalFolder(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

std::string accountHomeFolder() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[1024];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr) return found->pw_dir;
  return "";
}

}  // namespace plat
