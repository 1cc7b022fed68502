// Waiting on several descriptors at once, and an in-process auto-reset
// event that such a wait can include (an eventfd).
#ifndef ZEL_PLATFORM_PLAT_WAIT_H
#define ZEL_PLATFORM_PLAT_WAIT_H

#include "plat_fd.h"

namespace plat {

// Waits until one of fds[0..n-1] is readable or its peer is gone (hang-up
// and errors count as ready: the read that follows tells which). Returns the
// lowest ready index, -1 when timeoutMs ran out (-1: no limit), -2 on a
// failure (errno set). Interrupted waits go on.
[[nodiscard]] int waitAnyReadable(const int* fds, int n, int timeoutMs);

// Auto-reset event of one process: set() from any thread, one waiter. A set
// on a set event does nothing. Its descriptor can join waitAnyReadable.
class FdEvent {
 public:
  FdEvent();
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void set();
  // Resets the event; true when it was set.
  [[nodiscard]] bool consume();

 private:
  Fd fd_;
};

}  // namespace plat

#endif
