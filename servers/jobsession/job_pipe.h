// The worker's end of its job pipe (run/ZELP%03d, zel_jobpipe.h): wake-ups
// come in, one answer goes out per wake-up (the worker's index: free
// again; "RCON": its database session is being reopened; "STOP": it took
// the stop order). Every failure is logged here.
#ifndef ZEL_SERVERS_JOBSESSION_JOB_PIPE_H
#define ZEL_SERVERS_JOBSESSION_JOB_PIPE_H

#include <string>

#include "plat_fd.h"

namespace zel::jobsession {

class JobPipe {
 public:
  explicit JobPipe(int index);

  [[nodiscard]] bool connect(const std::string& root);

  enum class Wait {
    kMessage,  // a message came (a wake-up)
    kQuiet,    // none within the limit
    kEnded,    // the dispatcher has gone or the pipe failed: the worker ends (stop line logged)
  };
  // Waits for the dispatcher's next message, at most limitMs
  // (plat::kPipeNoLimit: without limit).
  [[nodiscard]] Wait await(int limitMs);

  // Answers the wake-up: the worker is free again. False when the answer
  // could not be written (the worker then ends).
  [[nodiscard]] bool answerFree();
  [[nodiscard]] bool answerReconnecting();
  // "STOP", flushed until the dispatcher has read it (or a bounded time).
  void answerStop();

 private:
  [[nodiscard]] bool write(const char* message);

  int index_;
  char free_[8];  // the index as the answer carries it
  plat::Fd pipe_;
};

}  // namespace zel::jobsession

#endif
