// The worker's end of its job pipe (run/ZELP%03d, zel_jobpipe.h): nothing
// comes in but the dispatcher's end; the worker tells what the dispatcher
// must know ("RCON": its database session is being reopened; its index:
// free again after that; "STOP": it took the stop order). Every failure is
// logged here.
#ifndef ZEL_SERVERS_JOBSESSION_JOB_PIPE_H
#define ZEL_SERVERS_JOBSESSION_JOB_PIPE_H

#include <string>

#include "plat_fd.h"

namespace zel::jobsession {

class JobPipe {
 public:
  explicit JobPipe(int index);

  [[nodiscard]] bool connect(const std::string& root);

  // Waits until the pipe ends (the dispatcher has gone, or the pipe
  // failed: logged); a message on the way is ignored.
  void awaitEnd();

  // The worker is free again after a reconnection. False when the answer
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
