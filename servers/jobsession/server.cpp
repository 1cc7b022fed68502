#include "server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "db_error.h"
#include "plat_pipe.h"
#include "worker_log.h"
#include "zel_objects.h"
#include "zel_exit.h"
#include "zel_ocicom.h"

namespace zel::jobsession {

namespace {

// Back-off between reconnection attempts. Each attempt is one logon per
// worker, a light load on a recovering server.
constexpr int kReconnectFirstMs = 1000;
constexpr int kReconnectMaxMs = 4000;

}  // namespace

bool parseWorkerIndex(const char* text, int* index) {
  if (text == nullptr || *text == '\0') return false;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value >= zel::kWorkerMax) return false;
    value = value * 10 + (*p - '0');
  }
  if (value >= zel::kWorkerMax) return false;
  *index = value;
  return true;
}

bool Server::open(const std::string& root, const char* csvAddress) {
  csv_.configure(root, csvAddress);
  if (!pipe_.connect(root)) return false;
  if (!jobSem_.open(zel::kJobSemName)) {
    kLog(logtext::kWorkerSemaphoreOpenNG, errno, zel::kJobSemName, index_);
    return false;
  }
  if (!session_.openQueueObjects()) return false;
  note_.open();
  note_.watchCancels();
  return true;
}

bool Server::logon(zel::serverstart::StartSettings& settings) {
  const zel::ConInfFields& conInf = settings.conInf();
  DbError error;
  const int rc = ocidb_begin(conInf.database, conInf.userName, conInf.password, error.buffer());
  const int err = errno;
  settings.wipePassword();
  if (rc != 0) {
    kLog(logtext::kLogonNG, error.forLog(), err, index_);
    ocidb_end();
    kLog.line(zel::kLogStopText);
    return false;
  }
  csv_.tellSession();
  return true;
}

bool Server::awaitCount() {
  int expected = kServing;
  if (!phase_.compare_exchange_strong(expected, kWaiting)) {
    kLog.line(zel::kLogStopText);  // the dispatcher ended during the job
    return false;
  }
  const plat::WaitResult w = jobSem_.wait(plat::kWaitForever);
  const int err = errno;
  expected = kWaiting;
  if (!phase_.compare_exchange_strong(expected, kServing)) {
    // The watcher is ending the process: a count goes back to the others.
    if (w == plat::WaitResult::kSignaled) (void)jobSem_.release();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (w != plat::WaitResult::kSignaled) {
    kLog(logtext::kWorkerJobSemWaitNG, err, index_);
    kLog.line(zel::kLogStopText);
    return false;
  }
  note_.noteCounted();
  return true;
}

void Server::watchPipe() {
  pipe_.awaitEnd();
  for (;;) {
    int phase = phase_.load();
    if (phase == kStopping) return;  // the stop order's own end
    if (!phase_.compare_exchange_weak(phase, kEnding)) continue;
    if (phase == kWaiting) {
      // Asleep on zelJobSem: nothing to finish. The database session ends
      // with the process.
      kLog.line(zel::kLogStopText);
      std::_Exit(zel::kExitOk);
    }
    { std::lock_guard<std::mutex> lock(endMutex_); }
    endChanged_.notify_all();
    return;
  }
}

bool Server::pauseUnlessEnding(int ms) {
  std::unique_lock<std::mutex> lock(endMutex_);
  return !endChanged_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return phase_.load() == kEnding; });
}

void Server::run() {
  // Started after the cancel watch blocked its signal: the thread inherits
  // the mask, so a cancel never lands on it.
  std::thread(&Server::watchPipe, this).detach();
  for (;;) {
    if (!awaitCount()) return;
    switch (session_.serveJob()) {
      case JobEnd::kServed:
        break;
      case JobEnd::kSessionBroken:
        if (!reconnect()) return;
        break;
      case JobEnd::kStopOrder:
        phase_.store(kStopping);
        stop();
        return;
      case JobEnd::kLockLost:
        ocidb_end();
        return;
    }
  }
}

bool Server::reconnect() {
  if (!pipe_.answerReconnecting()) return false;
  int backoffMs = kReconnectFirstMs;
  for (;;) {
    // The dispatcher's end ends the pause and the worker. A reconnecting
    // worker takes no count.
    if (!pauseUnlessEnding(backoffMs)) {
      kLog.line(zel::kLogStopText);
      return false;
    }
    DbError error;
    if (ocidb_reconnect(error.buffer()) == 0) {
      kLog(logtext::kReconnectOK, index_);
      csv_.tellSession();
      return pipe_.answerFree();
    }
    kLog(logtext::kReconnectNG, error.forLog(), index_);
    backoffMs = std::min(backoffMs * 2, kReconnectMaxMs);
  }
}

void Server::stop() {
  kLog.line(zel::kLogStopText);
  pipe_.answerStop();
  ocidb_end();
}

}  // namespace zel::jobsession
