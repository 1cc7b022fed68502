#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db_error.h"
#include "worker_log.h"
#include "zel_ocicom.h"
#include "zel_shmcom.h"

namespace zel::jobsession {

namespace {

// The queue lock is held for single queue operations only (microseconds).
// A wait this long means its holder died with it; the worker then ends as on
// a failed wait instead of hanging for ever.
constexpr int kLockWaitLimitMs = 10000;

bool openSessionEvent(plat::NamedEvent& event, int32_t session) {
  char name[32];
  std::snprintf(name, sizeof name, zel::kSessionEventFormat, session);
  return event.open(name);
}

}  // namespace

bool Session::openQueueObjects() {
  if (!shmSem_.open(zel::kShmSemName)) {
    kLog(logtext::kWorkerSemaphoreOpenNG, errno, zel::kShmSemName, index_);
    return false;
  }
  // Failures are not examined here; a missing event shows when it is set.
  for (int s = 0; s < zel::kSessionCount; ++s) (void)openSessionEvent(sessionEvents_[s], s);
  return true;
}

JobEnd Session::serveJob() {
  if (shmSem_.wait(kLockWaitLimitMs) != plat::WaitResult::kSignaled) {
    kLog(logtext::kRequestLockWaitNG, errno, index_);
    return JobEnd::kLockLost;
  }
  int32_t slotCopy[zel::kShmSlotWords];
  int32_t length = 0, session = 0, slotIndex = 0, waiting = 0;
  char* text = request_.data();
  int32_t rc = zelShmRecordGet(0, zel::kGetTake, slotCopy, &length, &text, &session, &slotIndex, &waiting);
  if (rc == 0) note_.noteTaken(slotIndex, session);
  shmSem_.release();

  if (rc == zel::kGetStopOrder) return JobEnd::kStopOrder;
  if (rc == zel::kGetNothing) {
    kLog(logtext::kNoRecord, index_);
    return pipe_.answerFree() ? JobEnd::kServed : JobEnd::kAnswerFailed;
  }
  if (rc != 0) {
    kLog(logtext::kRecordGetNG, rc, index_);
    return pipe_.answerFree() ? JobEnd::kServed : JobEnd::kAnswerFailed;
  }

  bool ok = false;
  const size_t replyLen = call(&ok);

  if (shmSem_.wait(kLockWaitLimitMs) != plat::WaitResult::kSignaled) {
    kLog(logtext::kReplyLockWaitNG, errno, index_);
    return JobEnd::kLockLost;
  }
  rc = zelShmRecordAdd(reply_.data(), static_cast<int32_t>(replyLen), zel::kAddReply, slotIndex, session, &waiting);
  note_.noteReleased();
  shmSem_.release();
  note_.count(ok);
  if (rc != 0) {
    kLog(logtext::kWorkerReplyAddNG, index_);
    // The waiting session still gets its event: it then finds no reply and
    // answers its client with an error instead of waiting for ever.
  }
  // Answer first, then wake the session: a failed answer ends the worker,
  // but the session still gets its reply.
  if (!ok && !ocidb_sessionUp()) {
    signalSession(session);
    return JobEnd::kSessionBroken;
  }
  const bool answered = pipe_.answerFree();
  signalSession(session);
  return answered ? JobEnd::kServed : JobEnd::kAnswerFailed;
}

size_t Session::call(bool* ok) {
  // A session the server closed while the worker was idle is opened again
  // first, once, so the first request after a database restart need not fail.
  if (!ocidb_sessionUp()) {
    DbError error;
    if (ocidb_reconnect(error.buffer()) == 0) {
      kLog(logtext::kReconnectOK, index_);
      csv_.tellSession();
    }
  }
  const size_t replyLen = execJob(request_.data(), reply_.data());
  *ok = replyLen >= kReplyPrefixLen && std::memcmp(reply_.data() + 5, "OK", 2) == 0;
  return replyLen;
}

void Session::signalSession(int32_t session) {
  if (session < 0 || session >= zel::kSessionCount) {
    kLog(logtext::kWorkerSessionEventNG, EINVAL, session, index_);
    return;
  }
  plat::NamedEvent& event = sessionEvents_[session];
  if (!event.isOpen() && !openSessionEvent(event, session)) {
    kLog(logtext::kWorkerSessionEventNG, errno, session, index_);
    return;
  }
  if (!event.set()) kLog(logtext::kWorkerSessionEventNG, errno, session, index_);
}

}  // namespace zel::jobsession
