// Wakes one pipe thread: an auto-reset event, initially not set.
//
// In-process on purpose: only the dispatcher's own threads use it, and the
// dispatcher ends with std::_Exit from whichever thread ends it, so a named
// object would be left behind in shared memory at every end.
#ifndef JOB_EVENT_H
#define JOB_EVENT_H

#include <condition_variable>
#include <mutex>

namespace execjob {

class JobEvent {
 public:
  // A set on a set event does nothing: one wake-up is pending at most.
  void set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
    }
    cv_.notify_one();
  }

  // Waits without limit, then resets the event.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
    set_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace execjob

#endif
