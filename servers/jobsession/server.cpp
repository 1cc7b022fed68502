/*
 * Takes one worker from its start to its end. open() and then logon() must succeed before run(),
 * which hands each wake-up to the session and acts on the JobEnd that comes back. A broken
 * database session leads into reconnect(), and the loop goes on only once that has told the
 * dispatcher the worker is free.
 */
#include "server.h"

#include <algorithm>
#include <cerrno>

#include "db_error.h"
#include "plat_pipe.h"
#include "worker_log.h"
#include "zel_objects.h"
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
    // Testing the bound before the next digit is added keeps a long digit string from overflowing
    // value. Leading zeros pass: 007 gives 7.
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
  if (!session_.openQueueObjects()) return false;
  note_.open();
  note_.watchCancels();
  return true;
}

bool Server::logon(zel::serverstart::StartSettings& settings) {
  const zel::ConInfFields& conInf = settings.conInf();
  DbError error;
  const int rc = ocidb_begin(conInf.database, conInf.userName, conInf.password, error.buffer());
  // Saved at once, since the calls before the log line may change errno.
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

void Server::run() {
  for (;;) {
    if (pipe_.await(plat::kPipeNoLimit) != JobPipe::Wait::kMessage) return;
    switch (session_.serveJob()) {
      case JobEnd::kServed:
        break;
      case JobEnd::kSessionBroken:
        if (!reconnect()) return;
        break;
      case JobEnd::kStopOrder:
        stop();
        return;
      // The session has logged this, and the wake-up stays unanswered.
      case JobEnd::kLockLost:
        ocidb_end();
        return;
      case JobEnd::kAnswerFailed:
        return;
    }
  }
}

bool Server::reconnect() {
  if (!pipe_.answerReconnecting()) return false;
  int backoffMs = kReconnectFirstMs;
  for (;;) {
    // The pause watches the pipe: the dispatcher's end ends the worker. No
    // wake-up is sent to a reconnecting worker; a message is ignored.
    switch (pipe_.await(backoffMs)) {
      case JobPipe::Wait::kEnded:
        return false;
      case JobPipe::Wait::kMessage:
        // The pause starts again in full, with the back-off unchanged.
        continue;
      case JobPipe::Wait::kQuiet:
        break;
    }
    DbError error;
    if (ocidb_reconnect(error.buffer()) == 0) {
      kLog(logtext::kReconnectOK, index_);
      csv_.tellSession();
      return pipe_.answerFree();
    }
    kLog(logtext::kReconnectNG, error.forLog(), index_);
    // Repeated failures give pauses of 1000, 2000, 4000 and then 4000 ms each.
    backoffMs = std::min(backoffMs * 2, kReconnectMaxMs);
  }
}

void Server::stop() {
  kLog.line(zel::kLogStopText);
  pipe_.answerStop();
  ocidb_end();
}

}  // namespace zel::jobsession
