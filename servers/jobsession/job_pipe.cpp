#include "job_pipe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat_path.h"
#include "plat_pipe.h"
#include "worker_log.h"
#include "zel_jobpipe.h"
#include "zel_objects.h"

namespace zel::jobsession {

namespace {

// One answer is in flight at most, so a write never waits under normal
// operation; the limit only catches a wedged dispatcher.
constexpr int kAnswerWriteLimitMs = 10000;
// "STOP" is flushed until the dispatcher has read it, at most this long.
constexpr int kStopFlushLimitMs = 5000;

}  // namespace

JobPipe::JobPipe(int index) : index_(index) { std::snprintf(free_, sizeof free_, zel::kJobPipeIndexFormat, index); }

bool JobPipe::connect(const std::string& root) {
  char name[32];
  std::snprintf(name, sizeof name, zel::kJobPipeFormat, index_);
  if (!plat::pipeConnect(plat::homePath(root, name), pipe_)) {
    kLog(logtext::kPipeConnectNG, errno, index_);
    return false;
  }
  return true;
}

JobPipe::Wait JobPipe::await(int limitMs) {
  char message[zel::kJobPipeMessageMax];
  size_t got = 0;
  const plat::PipeResult r = plat::pipeRead(pipe_, message, sizeof message, got, limitMs);
  if (r == plat::PipeResult::kOk) return Wait::kMessage;
  if (r == plat::PipeResult::kTimeout && limitMs != plat::kPipeNoLimit) return Wait::kQuiet;
  if (r != plat::PipeResult::kBroken) kLog(logtext::kWakeReadNG, errno, index_);
  kLog.line(zel::kLogStopText);
  return Wait::kEnded;
}

bool JobPipe::write(const char* message) {
  if (plat::pipeWrite(pipe_, message, std::strlen(message), kAnswerWriteLimitMs) != plat::PipeResult::kOk) {
    kLog(logtext::kAnswerWriteNG, errno, index_);
    return false;
  }
  return true;
}

bool JobPipe::answerFree() { return write(free_); }

bool JobPipe::answerReconnecting() { return write(zel::kJobPipeReconnecting); }

void JobPipe::answerStop() {
  // Not logged: the stop line is already out, and the dispatcher ends anyway.
  if (plat::pipeWrite(pipe_, zel::kJobPipeStop, std::strlen(zel::kJobPipeStop), kAnswerWriteLimitMs) ==
      plat::PipeResult::kOk) {
    plat::pipeFlush(pipe_, kStopFlushLimitMs);
  }
}

}  // namespace zel::jobsession
