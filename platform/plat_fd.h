// An owned descriptor. Closing keeps errno, so a failure can be logged with
// its code after the descriptor is gone. On Windows the number is a HANDLE
// or a SOCKET (both fit in 32 bits), never a C runtime descriptor.
#ifndef ZEL_PLATFORM_PLAT_FD_H
#define ZEL_PLATFORM_PLAT_FD_H

#include <cerrno>
#include <unistd.h>  // kept for the callers that use it through this header

namespace plat {

// The system's close for one descriptor (close; CloseHandle or closesocket).
void closeDescriptor(int fd);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      int saved = errno;
      closeDescriptor(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace plat

#endif
