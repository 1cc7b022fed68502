// Readiness of many descriptors at once (epoll), and SIGHUP as a readable
// descriptor, for servers that serve many connections from one thread.
#ifndef PLAT_POLL_H
#define PLAT_POLL_H

#include <cstdint>

#include "plat_fd.h"

namespace plat {

class Poller {
 public:
  struct Event {
    uint64_t key;
    bool readable;  // data, or the peer closed, or an error to read
  };
  // False when the kernel object cannot be made (errno).
  bool open();
  // Level-triggered readability of fd, reported with `key`.
  bool add(int fd, uint64_t key);
  void remove(int fd);
  // Up to `max` events; waits at most timeoutMs (-1: without limit). Returns
  // the count, 0 on time-out or interruption, -1 on error.
  int wait(Event* out, int max, int timeoutMs);

 private:
  Fd epoll_;
};

// Blocks SIGHUP for the calling thread (call it before any other thread is
// started) and returns a descriptor that is readable while a SIGHUP is
// pending; consumeHangup() takes it. False on failure.
bool hangupDescriptor(Fd& out);
void consumeHangup(const Fd& fd);

}  // namespace plat

#endif
