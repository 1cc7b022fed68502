#include "plat_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "plat_fd.h"

namespace plat {

namespace {

bool readRest(int fd, size_t maxBytes, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      errno = EFBIG;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

bool openForAppend(const std::string& path, unsigned mode, Fd& out) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  out.reset(fd);
  return true;
}

bool openForRead(const std::string& path, Fd& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.reset(fd);
  return true;
}

long readSome(const Fd& file, void* data, size_t n) {
  for (;;) {
    ssize_t r = ::read(file.get(), data, n);
    if (r >= 0 || errno != EINTR) return static_cast<long>(r);
  }
}

bool openForWrite(const std::string& path, WriteStart start, unsigned mode, Fd& out) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (start == WriteStart::kTruncate ? O_TRUNC : O_APPEND);
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  out.reset(fd);
  return true;
}

bool openNullInput(Fd& out) { return openForRead("/dev/null", out); }

OpenInFolder openInFolderForAppend(const std::string& folder, const std::string& name, Fd& out) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return OpenInFolder::kFailed;
  Fd fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno == ELOOP ? OpenInFolder::kRefused : OpenInFolder::kFailed;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return OpenInFolder::kRefused;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return OpenInFolder::kFailed;
  out = std::move(fd);
  return OpenInFolder::kOpened;
}

LockedRead readRegularFileLocked(const std::string& path, size_t maxBytes, std::string& out) {
  // O_NONBLOCK and O_NOCTTY: a FIFO or a terminal put in its place never
  // blocks the open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return LockedRead::kOpenFailed;
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return LockedRead::kOpenFailed;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return LockedRead::kNotRegular;
  const size_t n = static_cast<size_t>(st.st_size);
  if (n > maxBytes) return LockedRead::kTooLarge;
  out.assign(n, '\0');
  size_t got = 0;
  while (got < n) {
    long r = readSome(fd, &out[got], n - got);
    if (r <= 0) return LockedRead::kReadFailed;  // an error, or the file ended early
    got += static_cast<size_t>(r);
  }
  return LockedRead::kDone;
}

bool closeChecked(Fd& file) { return ::close(file.release()) == 0; }

int writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

namespace {

// Writes the temporary beside path through `fill` and renames it over path.
template <typename Fill>
ReplaceResult replaceThrough(const std::string& path, unsigned mode, Durability durability, Fill fill) {
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
  if (!fd.valid()) return ReplaceResult::kCreateFailed;
  // The mode exactly as asked, whatever the umask: the pid file must stay
  // readable by the web server under the service's UMask=0027.
  bool ok = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 && fill(fd.get()) &&
            (durability == Durability::kPlain || ::fsync(fd.get()) == 0);
  int err = errno;
  ok = (::close(fd.release()) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return ReplaceResult::kDone;
  if (ok) err = errno;
  ::unlink(tmp.c_str());
  errno = err;
  return ReplaceResult::kWriteFailed;
}

}  // namespace

ReplaceResult replaceFile(const std::string& path, std::string_view bytes, unsigned mode, Durability durability) {
  return replaceThrough(path, mode, durability, [&](int fd) { return writeAll(fd, bytes.data(), bytes.size()) == 0; });
}

bool replaceFileWhole(const std::string& path, std::string_view bytes, unsigned mode) {
  return replaceFile(path, bytes, mode) == ReplaceResult::kDone;
}

bool copyFileReplacing(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!in.valid() || ::fstat(in.get(), &st) != 0) return false;
  auto copy = [&](int out) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      if (writeAll(out, buf, static_cast<size_t>(n)) != 0) return false;
    }
  };
  return replaceThrough(to, st.st_mode & 07777, Durability::kPlain, copy) == ReplaceResult::kDone;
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

bool fileVersion(const std::string& path, FileVersion& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.file = static_cast<uint64_t>(st.st_ino);
  out.size = static_cast<int64_t>(st.st_size);
  out.changedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace plat
