// Readiness of many descriptors at once (epoll; WSAPoll on Windows), and SIGHUP as a readable
// descriptor, for servers that serve many connections from one thread.
#ifndef ZEL_PLATFORM_PLAT_POLL_H
#define ZEL_PLATFORM_PLAT_POLL_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "plat_fd.h"

namespace plat {

class Poller {
 public:
  struct Event {
    uint64_t key;
    bool readable;  // data, or the peer closed, or an error to read
  };
  // False when the kernel object cannot be made (errno).
  [[nodiscard]] bool open();
  // Level-triggered readability of fd, reported with `key`.
  [[nodiscard]] bool add(int fd, uint64_t key);
  // Only the peer's end (closed, reset, or its sending side shut down),
  // reported with `key` as readable; data that arrives wakes nobody. On
  // Windows data that another thread reads meanwhile may be reported as
  // an end: the caller checks the end (tcpPeerClosed, unixPeerClosed).
  [[nodiscard]] bool addHangup(int fd, uint64_t key);
  // The same for a descriptor added before: from now on only its peer's end.
  [[nodiscard]] bool changeToHangup(int fd, uint64_t key);
  // A hang-up watch that is reported once and then rests until armed again
  // (with a new key): one change of the registration per arming, where
  // adding and removing take two. The descriptor stays registered until
  // remove().
  [[nodiscard]] bool addHangupOnce(int fd, uint64_t key);
  [[nodiscard]] bool rearmHangupOnce(int fd, uint64_t key);
  void remove(int fd);
  // Up to `max` events; waits at most timeoutMs (-1: without limit). Returns
  // the count, 0 on time-out or interruption, -1 on error.
  [[nodiscard]] int wait(Event* out, int max, int timeoutMs);

 private:
#ifdef _WIN32
  // WSAPoll takes the whole list on every wait. Other threads add and
  // remove watches while one waits (as epoll allows): the list is theirs
  // under the lock, the wait polls a copy.
  struct Watch {
    int fd;
    uint64_t key;
    bool hangupOnly;
    bool once;
    bool armed;
  };
  void disarm(const Watch& reported);
  int waitOnce(Event* out, int max, int timeoutMs);
  std::mutex lock_;
  std::vector<Watch> watches_;
#else
  Fd epoll_;
#endif
};

// Blocks SIGHUP for the calling thread (call it before any other thread is
// started) and returns a descriptor that is readable while a SIGHUP is
// pending; consumeHangup() takes it. False on failure.
[[nodiscard]] bool hangupDescriptor(Fd& out);
void consumeHangup(const Fd& fd);

// The same for SIGTERM, the stop of a process that a web server keeps.
[[nodiscard]] bool terminationDescriptor(Fd& out);

// The order to cancel a database call, from one process of the system to
// another (a signal): the receiver blocks it for the calling thread (call it
// before any other thread is started) and gets a descriptor that is
// readable while one is pending; consumeCallCancel() takes them.
[[nodiscard]] bool callCancelDescriptor(Fd& out);
void consumeCallCancel(const Fd& fd);
// Sends the order to process `pid`; false (errno) when it cannot.
[[nodiscard]] bool sendCallCancel(int pid);

}  // namespace plat

#endif
