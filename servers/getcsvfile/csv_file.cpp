#include "csv_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plat_fd.h"

namespace zelcsv {

namespace {

constexpr char kLineEnd[] = "\r\n";

// The canonical form of an existing folder, or "" when it has none.
std::string canonicalFolder(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

bool inside(const std::string& folder, const std::string& root) {
  if (root.empty() || folder.size() < root.size()) return false;
  if (folder.compare(0, root.size(), root) != 0) return false;
  return folder.size() == root.size() || folder[root.size()] == '/' || root == "/";
}

}  // namespace

std::string dataFolder(const std::string& installRoot) {
  return installRoot.empty() ? std::string() : installRoot + "/data";
}

OpenResult CsvFile::open(const char* path) {
  file_.reset();
  std::string p = path;
  if (p.empty() || p[0] != '/') return OpenResult::kRefused;
  size_t slash = p.rfind('/');
  std::string name = p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return OpenResult::kRefused;

  std::string root = canonicalFolder(folder_);
  std::string parent = canonicalFolder(slash == 0 ? "/" : p.substr(0, slash));
  if (root.empty() || parent.empty()) return OpenResult::kFailed;
  if (!inside(parent, root)) return OpenResult::kRefused;

  // Opened relative to the checked folder, so the check and the open see
  // the same folder. O_NONBLOCK: a FIFO planted there must not hang us.
  plat::Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return OpenResult::kFailed;
  plat::Fd fd(::openat(dir.get(), name.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno == ELOOP ? OpenResult::kRefused : OpenResult::kFailed;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return OpenResult::kRefused;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return OpenResult::kFailed;

  std::FILE* f = ::fdopen(fd.get(), "a");
  if (f == nullptr) return OpenResult::kFailed;
  fd.release();
  file_.reset(f);
  return OpenResult::kOpened;
}

bool CsvFile::appendLine(const char* line, size_t n) {
  if (!file_) return false;
  std::FILE* f = file_.get();
  const char* p = line;
  const char* end = line + ::strnlen(line, n);
  bool ok = true;
  for (;;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = lf != nullptr ? lf : end;
    size_t seg = static_cast<size_t>(stop - p);
    if (seg > 0 && std::fwrite(p, 1, seg, f) != seg) ok = false;
    if (std::fwrite(kLineEnd, 1, sizeof kLineEnd - 1, f) != sizeof kLineEnd - 1) ok = false;
    if (lf == nullptr) break;
    p = lf + 1;
  }
  if (std::fflush(f) != 0) ok = false;
  if (!ok) std::clearerr(f);
  return ok;
}

}  // namespace zelcsv
