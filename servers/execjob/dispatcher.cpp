#include "dispatcher.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "plat_fd.h"
#include "plat_path.h"
#include "plat_pipe.h"
#include "plat_process.h"
#include "plat_time.h"
#include "queue_answer.h"
#include "zel_exit.h"
#include "zel_jobpipe.h"
#include "zel_workerstatus.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace zel::execjob {

namespace {

// The dispatcher's lines: system log, under the program's name.
namespace logtext = zel::logtext;
constexpr zel::Logger kLog{zel::kExecJobName};

constexpr char kWorkerProgram[] = "svrbin/zelJobSession";

std::string pipeRelativePath(int index) {
  char name[32];
  std::snprintf(name, sizeof name, zel::kJobPipeFormat, index);
  return name;
}

bool isAnswer(const char* answer, size_t got, const char* word) {
  return got == std::strlen(word) && std::memcmp(answer, word, got) == 0;
}

}  // namespace

Dispatcher::Dispatcher(std::string root, int count) : root_(std::move(root)), table_(count) {
  for (int i = 0; i < count; ++i) pipePaths_[i] = plat::homePath(root_, pipeRelativePath(i));
}

bool Dispatcher::createJobNotes() {
  if (!notes_.create(zel::kWorkerJobsName, sizeof(zel::WorkerJobs))) {
    kLog(logtext::kWorkerNotesCreateNG, errno, zel::kWorkerJobsName);
    return false;
  }
  return true;
}

zel::WorkerJob* Dispatcher::note(int index) {
  if (!notes_.isOpen()) return nullptr;
  return &static_cast<zel::WorkerJobs*>(notes_.data())->workers[index];
}

void Dispatcher::startWorkers() {
  std::thread(&Dispatcher::publisher, this).detach();
  for (int i = 0; i < table_.count(); ++i) {
    std::thread(&Dispatcher::pipeThread, this, i).detach();
    plat::sleepMs(kStartPauseMs);
  }
}

void Dispatcher::dispatchOne() {
  for (;;) {
    int index = -1;
    switch (table_.chooseWaiting(&index, kChooseGuardMs)) {
      case Choice::kChosen:
        wake(index);
        return;
      case Choice::kNoneFree:
        break;  // the guard ran out; wait again
      case Choice::kNoneAlive:
        // Every worker is down or reconnecting: the request is answered now
        // rather than left waiting for a worker that may be long in coming.
        if (answerNextWaiting() == TakeResult::kStopOrder) end(true);
        return;
    }
  }
}

void Dispatcher::end(bool logStopLine) {
  if (!ending_.exchange(true)) {
    if (logStopLine) kLog.line(zel::kLogStopText);
    for (int i = 0; i < table_.count(); ++i) plat::pipeRemove(pipePaths_[i]);
    {
      std::lock_guard<std::mutex> lock(publishMutex_);
      zel::removeWorkerStatus(root_.c_str());
    }
    notes_.close();
    // Only an ordered stop ends with 0; a failure shows in the exit status.
    std::_Exit(logStopLine ? zel::kExitOk : zel::kExitStartFailed);
  }
  for (;;) plat::sleepMs(kChooseGuardMs);
}

void Dispatcher::wake(int index) {
  table_.markWoken(index);
  std::lock_guard<std::mutex> lock(wakeLocks_[index]);
  const plat::Fd* pipe = wakePipes_[index];
  // Withdrawn: the worker has ended, and its pipe thread's retire finds the
  // entry chosen and passes the wake-up on.
  if (pipe == nullptr) return;
  char message[8];
  std::snprintf(message, sizeof message, zel::kJobPipeIndexFormat, index);
  if (plat::pipeWrite(*pipe, message, std::strlen(message), kWakeWriteLimitMs) != plat::PipeResult::kOk) {
    kLog(logtext::kWakeWriteNG, errno, index);
    plat::pipeBreak(*pipe);
  }
}

void Dispatcher::lendPipe(int index, const plat::Fd* pipe) {
  std::lock_guard<std::mutex> lock(wakeLocks_[index]);
  wakePipes_[index] = pipe;
}

Dispatcher::Answer Dispatcher::answerOf(const char* message, size_t got) {
  if (isAnswer(message, got, zel::kJobPipeStop)) return Answer::kStop;
  if (isAnswer(message, got, zel::kJobPipeReconnecting)) return Answer::kReconnecting;
  return Answer::kFree;
}

// The worker's pipe has closed: retire, reap, log, answer what it held.
void Dispatcher::workerEnded(int index, int pid) {
  const bool owedWakeUp = table_.retire(index);
  plat::ProcessEnd how;
  plat::ProcessWait w = plat::waitProcessEnd(pid, kReapWaitMs, &how);
  if (w == plat::ProcessWait::kRunning) {
    // It closed its pipe but goes on: it can serve no more, so it is ended
    // (a kill that fails finds it gone, which the wait below reports).
    (void)plat::killProcess(pid);
    w = plat::waitProcessEnd(pid, plat::kPipeNoLimit, &how);
  }
  table_.setPid(index, 0);
  if (w != plat::ProcessWait::kExited) {
    kLog(logtext::kWorkerEndedWaitNG, index, pid, errno);
  } else if (how.signaled) {
    kLog(logtext::kWorkerEndedSignal, index, pid, how.code);
  } else {
    kLog(logtext::kWorkerEndedExit, index, pid, how.code);
  }
  // A request it had taken is answered, never run again; a wake-up it had
  // not acted on goes on, since its request still waits.
  bool answered = answerHeldRequest(note(index), index);
  if (owedWakeUp && !answered) dispatchOne();
}

int64_t Dispatcher::runWorker(int index, bool firstStart) {
  Launch launch;
  plat::Fd pipe;
  if (!listenForWorker(index, launch) || !startWorkerProcess(index, firstStart, launch) ||
      !acceptWorker(index, launch, pipe)) {
    abandonLaunch(index, launch);
    return -1;
  }
  enterService(index, launch, pipe);
  const int64_t connectedAt = plat::monotonicMs();
  serveWorker(index, pipe);
  lendPipe(index, nullptr);
  pipe.reset();
  workerEnded(index, launch.pid);
  return plat::monotonicMs() - connectedAt;
}

bool Dispatcher::listenForWorker(int index, Launch& launch) {
  if (!plat::pipeListen(pipePaths_[index], launch.listener)) {
    kLog(logtext::kPipeListenNG, errno, index);
    return false;
  }
  return true;
}

bool Dispatcher::startWorkerProcess(int index, bool firstStart, Launch& launch) {
  if (zel::WorkerJob* n = note(index)) n->taken = 0;
  std::vector<std::string> argv{plat::homePath(root_, kWorkerProgram), std::to_string(index)};
  int pid = -1;
  if (!plat::startProcess(argv, plat::ProcessOptions{}, &pid)) {
    kLog(logtext::kWorkerStartNG, errno, index);
    return false;
  }
  launch.pid = pid;
  launch.started = true;
  table_.setPid(index, pid);
  if (!firstStart) kLog(logtext::kWorkerRestarted, index, pid);
  return true;
}

bool Dispatcher::acceptWorker(int index, Launch& launch, plat::Fd& pipe) {
  plat::sleepMs(kConnectPauseMs);
  for (;;) {
    const plat::PipeResult r = plat::pipeAccept(launch.listener, pipe, kConnectSliceMs);
    if (r == plat::PipeResult::kOk) return true;
    int err = errno;
    if (r == plat::PipeResult::kTimeout) {
      // Still starting, unless it has already ended without connecting.
      if (plat::waitProcess(launch.pid, 0) == plat::ProcessWait::kRunning) continue;
      err = EPIPE;
      // waitProcess reaped it; its end was its failure to connect.
      launch.pid = -1;
    }
    kLog(logtext::kPipeAcceptNG, err, index);
    return false;
  }
}

void Dispatcher::abandonLaunch(int index, Launch& launch) {
  if (launch.listener.valid()) {
    launch.listener.reset();
    plat::pipeRemove(pipePaths_[index]);
  }
  // Never chosen while starting or retired: it owes no wake-up.
  (void)table_.retire(index);
  if (!launch.started) return;
  if (launch.pid > 0) {
    // Ended and reaped; its status says nothing the failure's line does not.
    (void)plat::killProcess(launch.pid);
    (void)plat::waitProcess(launch.pid, plat::kPipeNoLimit);
  }
  table_.setPid(index, 0);
}

void Dispatcher::enterService(int index, Launch& launch, const plat::Fd& pipe) {
  launch.listener.reset();
  plat::pipeRemove(pipePaths_[index]);
  lendPipe(index, &pipe);  // before the entry can be chosen
  table_.connected(index);
}

void Dispatcher::serveWorker(int index, const plat::Fd& pipe) {
  for (;;) {
    switch (awaitAnswer(index, pipe)) {
      case Answer::kFree:
        table_.markFree(index);
        break;
      case Answer::kStop:
        end(true);
      case Answer::kReconnecting:  // followed to its end by awaitAnswer
      case Answer::kBroken:
        return;
    }
  }
}

Dispatcher::Answer Dispatcher::awaitAnswer(int index, const plat::Fd& pipe) {
  for (;;) {
    // No limit: an answer comes when the stored procedure has finished, and
    // a worker that ends reads as end of file.
    char message[zel::kJobPipeMessageMax];
    size_t got = 0;
    const bool read = plat::pipeRead(pipe, message, sizeof message, got, plat::kPipeNoLimit) == plat::PipeResult::kOk;
    const int err = errno;
    // The entry is marked woken before the wake-up is written, so then the
    // message is the answer. Otherwise a message is stray (a worker back
    // from reconnecting answers in followReconnection) and end of file the
    // worker's end.
    const bool woken = table_.awaitsAnswer(index);
    if (read && !woken) continue;
    if (!read) {
      if (woken) kLog(logtext::kAnswerReadNG, err, index);
      return Answer::kBroken;
    }
    const Answer a = answerOf(message, got);
    return a == Answer::kReconnecting ? followReconnection(index, pipe) : a;
  }
}

Dispatcher::Answer Dispatcher::followReconnection(int index, const plat::Fd& pipe) {
  // A reconnecting worker is not chosen; it says when it is free again.
  Answer a = Answer::kReconnecting;
  while (a == Answer::kReconnecting) {
    table_.markReconnecting(index);
    char message[zel::kJobPipeMessageMax];
    size_t got = 0;
    if (plat::pipeRead(pipe, message, sizeof message, got, plat::kPipeNoLimit) != plat::PipeResult::kOk) {
      a = Answer::kBroken;
    } else if (!isAnswer(message, got, zel::kJobPipeReconnecting)) {
      a = Answer::kFree;
    }
  }
  return a;
}

void Dispatcher::pipeThread(int index) {
  int nextBackoffMs = kRestartFirstMs;
  for (bool first = true;; first = false) {
    int64_t servedMs = runWorker(index, first);
    int waitMs = nextBackoffMs;
    if (servedMs >= kHealthyResetMs) waitMs = kRestartFirstMs;
    nextBackoffMs = std::min(waitMs * 2, kRestartMaxMs);
    kLog(logtext::kWorkerRestart, index, waitMs);
    plat::sleepMs(waitMs);
  }
}

// Writes the status file whenever the table changed, at most every
// kPublishIntervalMs: the request path only bumps a counter.
void Dispatcher::publisher() {
  const int pid = static_cast<int>(::getpid());
  uint64_t version = ~0ull;  // differs from the table's: the first write comes at once
  zel::WorkerStatus workers[zel::kWorkerMax];
  bool writeFailing = false;
  for (;;) {
    if (!table_.waitChange(&version, kHealthyResetMs, workers)) continue;
    for (int i = 0; i < table_.count(); ++i) {
      if (zel::WorkerJob* n = note(i)) {
        workers[i].served = n->served.load(std::memory_order_relaxed);
        workers[i].failed = n->failed.load(std::memory_order_relaxed);
      }
    }
    {
      std::lock_guard<std::mutex> lock(publishMutex_);
      if (ending_) return;
      bool written =
          zel::writeWorkerStatus(root_.c_str(), pid, table_.count(), workers, table_.count()) == zel::kWorkerStatusOk;
      // Logged once per run of failures, not at every change.
      if (!written && !writeFailing) kLog(logtext::kStatusFileNG, errno, zel::kWorkerStatusRelPath);
      writeFailing = !written;
    }
    plat::sleepMs(kPublishIntervalMs);
  }
}

}  // namespace zel::execjob
