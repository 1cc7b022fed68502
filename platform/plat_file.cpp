#include "plat_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "plat_fd.h"

namespace plat {

namespace {

bool writeAll(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

// Appends to out from the descriptor's current position to the end of the file. The limit counts
// what out already holds, so callers clear it first. After a failure out keeps the blocks read so
// far.
bool readRest(int fd, size_t maxBytes, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // Checked before the append, so out never passes maxBytes: with a limit of 5000 and a file of
    // 6000 bytes read in full blocks, the first 4096 fit and the next 1904 fail with EFBIG.
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      errno = EFBIG;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

bool replaceFileWhole(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd.valid()) return false;
  bool ok = writeAll(fd.get(), bytes);
  int err = errno;
  ok = (::close(fd.release()) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  if (ok) err = errno;
  ::unlink(tmp.c_str());
  errno = err;
  return false;
}

bool readFileBounded(const std::string& path, size_t maxBytes, std::string& out) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  return readRest(fd.get(), maxBytes, out);
}

bool readFileTail(const std::string& path, size_t maxBytes, std::string& out) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  // A file of 100 bytes with maxBytes 30 is read from offset 70. If 10 bytes are added meanwhile,
  // 40 are read and the first 10 erased below.
  if (static_cast<size_t>(st.st_size) > maxBytes &&
      ::lseek(fd.get(), st.st_size - static_cast<off_t>(maxBytes), SEEK_SET) < 0) {
    return false;
  }
  // The file may grow while it is read: keep the last maxBytes.
  if (!readRest(fd.get(), SIZE_MAX, out)) return false;
  if (out.size() > maxBytes) out.erase(0, out.size() - maxBytes);
  return true;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool makeFolder(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  struct stat st;
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat
