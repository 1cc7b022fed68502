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

bool Dispatcher::openJobSemaphore() {
  if (!jobSem_.open(zel::kJobSemName)) {
    kLog(logtext::kSemaphoreOpenNG, errno, zel::kJobSemName);
    return false;
  }
  return true;
}

void Dispatcher::startWorkers() {
  std::thread(&Dispatcher::publisher, this).detach();
  for (int i = 0; i < table_.count(); ++i) {
    std::thread(&Dispatcher::pipeThread, this, i).detach();
    plat::sleepMs(kStartPauseMs);
  }
}

void Dispatcher::run() {
  for (;;) {
    // While a worker can serve (or is starting), the counts are theirs.
    if (!table_.waitNoneAlive(kJobSemSliceMs)) {
      checkJobSemaphoreOwner();
      continue;
    }
    // Every worker is down or reconnecting: a request is answered now
    // rather than left waiting for a worker that may be long in coming.
    const plat::WaitResult w = jobSem_.wait(kJobSemSliceMs);
    if (w == plat::WaitResult::kTimeout) {
      checkJobSemaphoreOwner();
      continue;
    }
    if (w != plat::WaitResult::kSignaled) {
      kLog(logtext::kJobSemWaitNG, errno);
      end(false);
    }
    // A worker came back while this thread waited: the count is its.
    if (table_.anyAlive()) {
      (void)jobSem_.release();
      continue;
    }
    if (answerNextWaiting() == TakeResult::kStopOrder) end(true);
  }
}

void Dispatcher::checkJobSemaphoreOwner() {
  // zelJobSem lives as long as the client-interface server. Once that has
  // gone, no count will ever come: end rather than linger with the
  // workers' database sessions.
  plat::NamedSemaphore probe;
  if (!probe.open(zel::kJobSemName) && errno == ENOENT) {
    kLog(logtext::kSemaphoreOpenNG, errno, zel::kJobSemName);
    end(true);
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
  for (;;) plat::sleepMs(kEndGuardMs);
}

Dispatcher::Answer Dispatcher::answerOf(const char* message, size_t got) {
  if (isAnswer(message, got, zel::kJobPipeStop)) return Answer::kStop;
  if (isAnswer(message, got, zel::kJobPipeReconnecting)) return Answer::kReconnecting;
  return Answer::kFree;
}

// The worker's pipe has closed: retire, reap, log, answer what it held.
void Dispatcher::workerEnded(int index, int pid) {
  table_.retire(index);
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
  // A request it had taken is answered, never run again; a count it had
  // taken without looking at the queue goes back, since its request still
  // waits.
  zel::WorkerJob* n = note(index);
  const bool owedCount = n != nullptr && n->counted != 0;
  if (n != nullptr) n->counted = 0;
  (void)answerHeldRequest(n, index);
  if (owedCount && !jobSem_.release()) kLog(logtext::kJobSemReleaseNG, errno);
}

int64_t Dispatcher::runWorker(int index, bool firstStart) {
  Launch launch;
  plat::Fd pipe;
  if (!listenForWorker(index, launch) || !startWorkerProcess(index, firstStart, launch) ||
      !acceptWorker(index, launch, pipe)) {
    abandonLaunch(index, launch);
    return -1;
  }
  enterService(index, launch);
  const int64_t connectedAt = plat::monotonicMs();
  serveWorker(index, pipe);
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
  if (zel::WorkerJob* n = note(index)) {
    n->taken = 0;
    n->counted = 0;
  }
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
  // It never took a count: nothing is owed.
  (void)table_.retire(index);
  if (!launch.started) return;
  if (launch.pid > 0) {
    // Ended and reaped; its status says nothing the failure's line does not.
    (void)plat::killProcess(launch.pid);
    (void)plat::waitProcess(launch.pid, plat::kPipeNoLimit);
  }
  table_.setPid(index, 0);
}

void Dispatcher::enterService(int index, Launch& launch) {
  launch.listener.reset();
  plat::pipeRemove(pipePaths_[index]);
  table_.connected(index);
}

void Dispatcher::serveWorker(int index, const plat::Fd& pipe) {
  for (;;) {
    // No limit: a worker says something only when its state changes, and a
    // worker that ends reads as end of file.
    char message[zel::kJobPipeMessageMax];
    size_t got = 0;
    if (plat::pipeRead(pipe, message, sizeof message, got, plat::kPipeNoLimit) != plat::PipeResult::kOk) {
      const int err = errno;
      // Ended in the middle of a request (or of the count it took): said so
      // beside the line of how it ended.
      const zel::WorkerJob* n = note(index);
      if (n != nullptr && (n->counted != 0 || n->taken != 0)) kLog(logtext::kAnswerReadNG, err, index);
      return;
    }
    switch (answerOf(message, got)) {
      case Answer::kFree:
        table_.markFree(index);
        break;
      case Answer::kReconnecting:
        table_.markReconnecting(index);
        break;
      case Answer::kStop:
        end(true);
    }
  }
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

// Writes the status file whenever the table or a worker's counts changed,
// at most every kPublishIntervalMs.
void Dispatcher::publisher() {
  const int pid = static_cast<int>(::getpid());
  uint64_t version = ~0ull;  // differs from the table's: the first write comes at once
  zel::WorkerStatus workers[zel::kWorkerMax];
  bool writeFailing = false;
  for (;;) {
    // Busy or idle is the worker's note, read here rather than told on the
    // request path; so are its counts, which move without the table.
    for (int i = 0; i < table_.count(); ++i) {
      if (const zel::WorkerJob* n = note(i)) table_.observeHolding(i, __atomic_load_n(&n->taken, __ATOMIC_RELAXED) != 0);
    }
    // Unchanged, the copy still holds the table as the last write had it.
    bool changed = table_.waitChange(&version, kPublishIntervalMs, workers);
    for (int i = 0; i < table_.count(); ++i) {
      if (const zel::WorkerJob* n = note(i)) {
        const uint64_t served = n->served.load(std::memory_order_relaxed);
        const uint64_t failed = n->failed.load(std::memory_order_relaxed);
        changed = changed || served != workers[i].served || failed != workers[i].failed;
        workers[i].served = served;
        workers[i].failed = failed;
      }
    }
    if (!changed) continue;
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
