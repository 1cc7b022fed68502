#include "plat_memfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

bool memoryFile(const char* name, Fd& out) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return false;
  out.reset(fd);
  return true;
}

bool replaceFileContent(int fd, const void* data, size_t n) {
  if (::ftruncate(fd, 0) != 0) return false;
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

bool rewindEmpty(int fd) { return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0; }

long readAt(int fd, void* data, size_t n, uint64_t offset) {
  for (;;) {
    ssize_t r = ::pread(fd, data, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

bool replaceDescriptor(int fd, int target, bool closeOnExec) {
  if (fd == target) return ::fcntl(fd, F_SETFD, closeOnExec ? FD_CLOEXEC : 0) == 0;
  for (;;) {
    if (::dup3(fd, target, closeOnExec ? O_CLOEXEC : 0) == target) return true;
    if (errno != EINTR) return false;
  }
}

bool SharedArea::open(size_t n) {
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = p;
  size_ = n;
  return true;
}

SharedArea::~SharedArea() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace plat
