// Named shared memory and the ownership of names.
//
// A POSIX shared-memory object is a file in /dev/shm; the directory is used
// directly because link() and rename() give an atomic publish there.
//
// Ownership: the creator holds an open-file-description (OFD) write lock on
// its object for as long as it keeps it open. The kernel drops that lock when
// the owner dies, whatever way it dies, so:
//   - an opener tests for the lock (F_OFD_GETLK, never taking it): no lock
//     means a leftover of a dead owner, and the open fails;
//   - a creator builds its object under a private temporary name, locks and
//     initialises it, and only then links it to the real name. When the name
//     exists, it tries to take the lock on the existing object: failure means
//     a live owner (EEXIST, nothing touched); success means a dead leftover,
//     which it replaces by rename() while still holding the leftover's lock,
//     so two creators can never both replace it.
// OFD locks, unlike classic fcntl locks, are not lost when the process closes
// some other descriptor of the same file (every queue call opens the areas).
#include "plat_shm.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat_names.h"

namespace plat {
namespace {

constexpr char kShmDir[] = "/dev/shm";

bool validName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool pathFor(std::string_view name, std::string& out) {
  if (!validName(name)) {
    errno = EINVAL;
    return false;
  }
  std::string scoped = scopedName(name);  // "/zel.xxxxxxxx.NAME"
  // Room for the temporary suffix of create() within one file name.
  if (scoped.size() + 40 > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  out = kShmDir + scoped;
  return true;
}

struct flock wholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

// True while some open file description holds the owner lock.
bool ownerLockHeld(int fd) {
  struct flock fl = wholeFile(F_RDLCK);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool takeOwnerLock(int fd) {
  struct flock fl = wholeFile(F_WRLCK);
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool sameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string tempPath(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".new.%ld.%u", static_cast<long>(::getpid()), counter.fetch_add(1));
  return path + suffix;
}

// Publishes the locked temporary object `tmp` under `path`. Leaves errno
// EEXIST when a live owner has the name.
bool publish(const std::string& tmp, const std::string& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::link(tmp.c_str(), path.c_str()) == 0) {
      ::unlink(tmp.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
    int old = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (old < 0) {
      if (errno == ENOENT) continue;  // its owner just removed it
      return false;
    }
    if (!takeOwnerLock(old)) {
      ::close(old);
      errno = EEXIST;
      return false;
    }
    // A dead leftover, and ours to replace while we hold its lock; unless the
    // name moved on to another object meanwhile.
    bool replaced = false;
    if (sameFile(old, path)) replaced = ::rename(tmp.c_str(), path.c_str()) == 0;
    int saved = errno;
    ::close(old);
    errno = saved;
    if (replaced) return true;
  }
  errno = EEXIST;
  return false;
}

constexpr char kTempMark[] = ".new.";

// A temporary of a creator that still runs may not hold its lock yet.
bool temporaryOfLiveCreator(const char* fileName) {
  const char* mark = std::strstr(fileName, kTempMark);
  if (mark == nullptr) return false;
  long pid = std::strtol(mark + sizeof kTempMark - 1, nullptr, 10);
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

int removeLeftovers(std::string_view root) {
  const std::string prefix = rootPrefixFor(root).substr(1);  // "zel.xxxxxxxx.", any key
  DIR* dir = ::opendir(kShmDir);
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    if (temporaryOfLiveCreator(e->d_name)) continue;
    const std::string path = std::string(kShmDir) + "/" + e->d_name;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // Another account's file under our prefix is a squatter's: never ours to use.
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    // Holding the dead owner's lock, nobody can replace the name meanwhile.
    if (takeOwnerLock(fd) && sameFile(fd, path) && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

SharedMemory::SharedMemory(SharedMemory&& o) noexcept { *this = std::move(o); }

SharedMemory& SharedMemory::operator=(SharedMemory&& o) noexcept {
  if (this != &o) {
    close();
    base_ = o.base_;
    size_ = o.size_;
    fd_ = o.fd_;
    creator_ = o.creator_;
    ownerPid_ = o.ownerPid_;
    path_ = std::move(o.path_);
    o.base_ = nullptr;
    o.size_ = 0;
    o.fd_ = -1;
    o.creator_ = false;
    o.path_.clear();
  }
  return *this;
}

bool SharedMemory::create(std::string_view name, size_t size) { return create(name, size, nullptr, nullptr); }

bool SharedMemory::create(std::string_view name, size_t size, InitFn init, void* ctx) {
  close();
  std::string path;
  if (!pathFor(name, path)) return false;
  if (size == 0) {
    errno = EINVAL;
    return false;
  }
  std::string tmp = tempPath(path);
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  void* base = MAP_FAILED;
  bool ok = takeOwnerLock(fd) && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (ok) {
    base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ok = base != MAP_FAILED;
  }
  if (ok && init != nullptr) init(base, ctx);
  if (ok) ok = publish(tmp, path);
  if (!ok) {
    int saved = errno;
    if (base != MAP_FAILED) ::munmap(base, size);
    ::unlink(tmp.c_str());
    ::close(fd);
    errno = saved;
    return false;
  }
  base_ = base;
  size_ = size;
  fd_ = fd;
  creator_ = true;
  ownerPid_ = ::getpid();
  path_ = std::move(path);
  return true;
}

bool SharedMemory::open(std::string_view name, size_t size, bool keepWatch) {
  close();
  std::string path;
  if (!pathFor(name, path)) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode) || !ownerLockHeld(fd)) {
    err = ENOENT;  // a leftover counts as missing
  } else if (size == 0 || static_cast<size_t>(st.st_size) < size) {
    err = EINVAL;
  }
  void* base = MAP_FAILED;
  if (err == 0) {
    base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) err = errno;
  }
  if (err != 0 || !keepWatch) ::close(fd);  // the mapping stays valid without it
  if (err != 0) {
    errno = err;
    return false;
  }
  base_ = base;
  size_ = size;
  if (keepWatch) fd_ = fd;
  return true;
}

// The owner's lock goes when the owner ends, however it ends; a new owner
// locks a new object, so the lock on the object we hold is never its.
bool SharedMemory::ownerAlive() const {
  if (base_ == nullptr || fd_ < 0) return false;
  if (creator_) return true;
  int saved = errno;
  bool alive = ownerLockHeld(fd_);
  errno = saved;
  return alive;
}

void SharedMemory::close() {
  int saved = errno;
  if (fd_ >= 0) {
    // Remove the name while still holding the owner lock, and only if it is
    // still ours: nobody can have replaced it while the lock is held.
    if (creator_ && ownerPid_ == ::getpid() && sameFile(fd_, path_)) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }
  if (base_ != nullptr) ::munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
  creator_ = false;
  path_.clear();
  errno = saved;
}

}  // namespace plat
