// A forked copy of the test process that runs a body and _exits with its
// result; it can tell the parent once that it is ready. Killed at destruction.
#ifndef ZEL_TESTS_PLATFORM_SYNC_FORKED_CHILD_H
#define ZEL_TESTS_PLATFORM_SYNC_FORKED_CHILD_H

#include <sys/types.h>

#include <functional>

namespace zt {

class ForkedChild {
 public:
  explicit ForkedChild(const std::function<int(ForkedChild&)>& body);
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  void ready();                   // child side
  bool waitReady(int timeoutMs);  // parent side (scaled time-out)
  int wait(int timeoutMs);        // exit status, or -1 on time-out / signal
  void kill();                    // SIGKILL and reap
  // True once the child sleeps in the kernel (state S in /proc/PID/stat).
  bool sleeping() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int readyPipe_[2] = {-1, -1};
  bool reaped_ = false;
};

}  // namespace zt

#endif
