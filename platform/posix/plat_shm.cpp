// Named shared memory and the ownership of names.
//
// A POSIX shared-memory object is a file in /dev/shm; the directory is used
// directly because link() and rename() give an atomic publish there. The
// objects of one start live in a folder of their own,
// /dev/shm/zel.<root hash>.<start key>/, made 0700 by the first creator: an
// account that cannot enter it can neither list the names nor make one
// first, and the folder's name cannot be guessed before the start, since the
// key is drawn then (plat_names.h). A folder another account made, or one
// others may enter, is never used.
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
#include <vector>

#include "plat_folder.h"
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
  std::string scoped = scopedName(name);  // "/zel.xxxxxxxx.KEY/NAME"
  // Room for the temporary suffix of create() within one file name.
  if (name.size() + 40 > NAME_MAX || scoped.size() - name.size() > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  out = kShmDir + scoped;
  return true;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A folder of objects this account made and only it may enter.
bool privateFolder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// Makes the folder of `path` unless it is there already; EPERM when a
// folder of that name is not ours alone.
bool ensureFolder(const std::string& path) {
  const std::string folder = folderOf(path);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (privateFolder(folder)) return true;
  errno = EPERM;
  return false;
}

// The last object of a start takes its folder along (it fails while others remain).
void removeFolderIfEmpty(const std::string& path) {
  int saved = errno;
  (void)::rmdir(folderOf(path).c_str());
  errno = saved;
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

namespace {

// The object at `path` when its owner has died; another account's file is a
// squatter's, never ours to touch.
bool removeIfLeftover(const std::string& path, const char* fileName) {
  if (temporaryOfLiveCreator(fileName)) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool removed = false;
  // Holding the dead owner's lock, nobody can replace the name meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && takeOwnerLock(fd) &&
      sameFile(fd, path)) {
    removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace

int removeLeftovers(std::string_view root) {
  const std::string prefix = rootPrefixFor(root).substr(1);  // "zel.xxxxxxxx.", any key
  int removed = 0;
  std::vector<std::string> names;
  if (!listFolder(kShmDir, names)) return 0;
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = std::string(kShmDir) + "/" + name;
    if (!privateFolder(path)) {
      // A single object of the layout before start folders.
      if (removeIfLeftover(path, name.c_str())) ++removed;
      continue;
    }
    std::vector<std::string> objects;
    if (!listFolder(path, objects)) continue;
    for (const std::string& object : objects) {
      if (removeIfLeftover(path + "/" + object, object.c_str())) ++removed;
    }
    (void)::rmdir(path.c_str());  // a start with live objects keeps its folder
  }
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
  if (!ensureFolder(path)) return false;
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
    removeFolderIfEmpty(path);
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
  if (!privateFolder(folderOf(path))) {
    errno = ENOENT;  // no start of ours made it
    return false;
  }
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
    if (creator_ && ownerPid_ == ::getpid() && sameFile(fd_, path_)) {
      ::unlink(path_.c_str());
      removeFolderIfEmpty(path_);
    }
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
