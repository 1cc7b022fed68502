// An owned descriptor (a socket, file, pipe). Closing keeps errno, so a failure can be logged with
// its code after the descriptor is gone.
#ifndef ZEL_PLATFORM_PLAT_FD_H
#define ZEL_PLATFORM_PLAT_FD_H

#include <cerrno>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace plat {

#ifdef _WIN32
// Windows: the value is a SOCKET or a HANDLE (both fit an int); closing picks
// closesocket or CloseHandle.
void closeDescriptor(int fd);
#else
inline void closeDescriptor(int fd) { ::close(fd); }
#endif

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
