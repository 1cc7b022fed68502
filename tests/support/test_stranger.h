// Another account on the machine (nobody, uid/gid 65534) for tests that run
// as root: a forked child drops to it and then uses nothing but sockets.
#ifndef ZEL_TESTS_SUPPORT_TEST_STRANGER_H
#define ZEL_TESTS_SUPPORT_TEST_STRANGER_H

#include <sys/types.h>

namespace zt {

constexpr uid_t kStranger = 65534;

// Drops every id of the calling process to the stranger's; true when done.
// Only plain system calls: safe in a child forked from a threaded test.
bool becomeStranger();

// A stranger that took `port` on 127.0.0.1: it accepts one connection and
// reports through a pipe how many bytes arrived before the client closed or
// went quiet. Every wait is bounded, so a test never hangs on it.
class StrangerListener {
 public:
  explicit StrangerListener(int port);
  ~StrangerListener();
  StrangerListener(const StrangerListener&) = delete;
  StrangerListener& operator=(const StrangerListener&) = delete;

  // The stranger listens on the port.
  bool ready() const { return ready_; }
  // Bytes the client sent; -1: nobody connected within the listener's wait;
  // -2: no report.
  int bytesReceived();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  int resultFd_ = -1;
};

}  // namespace zt

#endif
