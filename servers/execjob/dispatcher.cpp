#include "dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "execjob_log.h"
#include "plat_error.h"
#include "plat_fd.h"
#include "plat_path.h"
#include "plat_pipe.h"
#include "plat_process.h"
#include "plat_time.h"
#include "zel_jobpipe.h"

namespace execjob {

namespace {

constexpr char kWorkerProgram[] = "svrbin/zelJobSession";

enum class Answer { kFree, kStop, kBroken };

// One wake-up and one answer on worker `index`'s pipe.
Answer exchange(const plat::Fd& pipe, int index) {
  char wake[8];
  std::snprintf(wake, sizeof wake, zel::kJobPipeIndexFormat, index);
  if (plat::pipeWrite(pipe, wake, std::strlen(wake), kWakeWriteLimitMs) != plat::PipeResult::kOk) {
    logf("WriteFile NG [%d]", plat::lastError());
    return Answer::kBroken;
  }
  // No limit: the answer comes when the stored procedure has finished, and a
  // worker that ends reads here as end of file.
  char answer[zel::kJobPipeMessageMax];
  size_t got = 0;
  if (plat::pipeRead(pipe, answer, sizeof answer, got, plat::kPipeNoLimit) != plat::PipeResult::kOk) {
    logf("ReadFile NG [%d]", plat::lastError());
    return Answer::kBroken;
  }
  if (got == std::strlen(zel::kJobPipeStop) && std::memcmp(answer, zel::kJobPipeStop, got) == 0) {
    return Answer::kStop;
  }
  return Answer::kFree;
}

std::string pipeRelativePath(int index) {
  char name[32];
  std::snprintf(name, sizeof name, zel::kJobPipeFormat, index);
  return name;
}

}  // namespace

Dispatcher::Dispatcher(std::string root, int count) : root_(std::move(root)), table_(count) {
  for (int i = 0; i < count; ++i) pipePaths_[i] = plat::homePath(root_, pipeRelativePath(i));
}

void Dispatcher::startWorkers() {
  for (int i = 0; i < table_.count(); ++i) {
    std::thread(&Dispatcher::pipeThread, this, i).detach();
    plat::sleepMs(kStartPauseMs);
  }
}

bool Dispatcher::dispatchOne() {
  for (;;) {
    int index = -1;
    switch (table_.chooseWaiting(&index, kChooseGuardMs)) {
      case Choice::kChosen:
        events_[index].set();
        return true;
      case Choice::kNoneFree:
        break;  // the guard ran out; wait again
      case Choice::kNoneAlive:
        return false;
    }
  }
}

void Dispatcher::end(bool logStopLine) {
  if (!ending_.exchange(true)) {
    if (logStopLine) logf("%s", kStopLine);
    for (int i = 0; i < table_.count(); ++i) plat::pipeRemove(pipePaths_[i]);
    std::_Exit(0);
  }
  for (;;) plat::sleepMs(kChooseGuardMs);
}

void Dispatcher::endNoWorker() {
  logf("no worker left");
  end(true);
}

// A retired entry's worker has ended or never came up. A wake-up it was
// given goes on to the next free worker, since its request may still wait.
void Dispatcher::retire(int index) {
  bool owedWakeUp = table_.retire(index);
  if (owedWakeUp) {
    if (!dispatchOne()) endNoWorker();
  } else if (!table_.anyAlive()) {
    endNoWorker();
  }
}

void Dispatcher::pipeThread(int index) {
  const std::string& path = pipePaths_[index];
  plat::Fd listener;
  if (!plat::pipeListen(path, listener)) {
    logf("CreateFile NG pIdx[%d][%d]", index, plat::lastError());
    retire(index);
    return;
  }

  std::vector<std::string> argv{plat::homePath(root_, kWorkerProgram), std::to_string(index)};
  int pid = -1;
  if (!plat::startProcess(argv, plat::ProcessOptions{}, &pid)) {
    logf("CreateProcess() NG[%d] pIdx[%d]", plat::lastError(), index);
    listener.reset();
    plat::pipeRemove(path);
    retire(index);
    return;
  }

  plat::sleepMs(kConnectPauseMs);
  plat::Fd pipe;
  for (;;) {
    plat::PipeResult r = plat::pipeAccept(listener, pipe, kConnectSliceMs);
    if (r == plat::PipeResult::kOk) break;
    int err = plat::lastError();
    if (r == plat::PipeResult::kTimeout) {
      // Still starting, unless it has already ended without connecting.
      if (plat::waitProcess(pid, 0) == plat::ProcessWait::kRunning) continue;
      err = EPIPE;
    }
    logf("ConnectNamedPipe NG[%d]", err);
    listener.reset();
    plat::pipeRemove(path);
    retire(index);
    return;
  }
  table_.markFree(index);

  for (;;) {
    events_[index].wait();
    table_.markBusy(index);
    switch (exchange(pipe, index)) {
      case Answer::kFree:
        table_.markFree(index);
        break;
      case Answer::kStop:
        end(true);
      case Answer::kBroken:
        pipe.reset();
        plat::waitProcess(pid, kReapWaitMs);
        retire(index);
        return;
    }
  }
}

}  // namespace execjob
