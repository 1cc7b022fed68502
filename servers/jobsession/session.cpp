#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db_error.h"
#include "worker_log.h"
#include "zel_ocicom.h"

namespace zel::jobsession {

namespace {

bool openSessionEvent(plat::NamedEvent& event, int32_t session) {
  char name[32];
  std::snprintf(name, sizeof name, zel::kSessionEventFormat, session);
  return event.open(name);
}

}  // namespace

bool Session::openQueueObjects() {
  if (!queue_.openLock()) {
    kLog(logtext::kWorkerSemaphoreOpenNG, errno, zel::kShmSemName, index_);
    return false;
  }
  // Failures are not examined here; a missing event shows when it is set.
  for (int s = 0; s < zel::kSessionCount; ++s) (void)openSessionEvent(sessionEvents_[s], s);
  return true;
}

JobEnd Session::serveJob() {
  zel::shmq::GetResult got;
  zel::shmq::QueueRecord taken;
  if (!take(&got, &taken)) return JobEnd::kLockLost;
  switch (got) {
    case zel::shmq::GetResult::kOk:
      break;
    case zel::shmq::GetResult::kStopOrder:
      return JobEnd::kStopOrder;
    case zel::shmq::GetResult::kNothing:
      kLog(logtext::kNoRecord, index_);
      return pipe_.answerFree() ? JobEnd::kServed : JobEnd::kAnswerFailed;
    case zel::shmq::GetResult::kFailed:
      kLog(logtext::kRecordGetNG, zel::shmq::kGetFailedLogCode, index_);
      return pipe_.answerFree() ? JobEnd::kServed : JobEnd::kAnswerFailed;
  }

  bool ok = false;
  const size_t replyLen = call(&ok);
  if (!addReply(taken, replyLen, ok)) return JobEnd::kLockLost;

  // Answer first, then wake the session: a failed answer ends the worker,
  // but the session still gets its reply.
  if (!ok && !ocidb_sessionUp()) {
    signalSession(taken.session);
    return JobEnd::kSessionBroken;
  }
  const bool answered = pipe_.answerFree();
  signalSession(taken.session);
  return answered ? JobEnd::kServed : JobEnd::kAnswerFailed;
}

bool Session::take(zel::shmq::GetResult* got, zel::shmq::QueueRecord* taken) {
  zel::shmq::HoldAttempt hold = queue_.hold(zel::shmq::kHoldWaitLimitMs);
  if (!hold) {
    kLog(logtext::kRequestLockWaitNG, hold.error, index_);
    return false;
  }
  *got = hold->take(request_, *taken);
  if (*got == zel::shmq::GetResult::kOk) note_.noteTaken(taken->slotIndex, taken->session);
  return true;
}

bool Session::addReply(const zel::shmq::QueueRecord& taken, size_t replyLen, bool ok) {
  bool added;
  {
    zel::shmq::HoldAttempt hold = queue_.hold(zel::shmq::kHoldWaitLimitMs);
    if (!hold) {
      kLog(logtext::kReplyLockWaitNG, hold.error, index_);
      return false;
    }
    added = hold->addReply(reply_.data(), static_cast<int32_t>(replyLen), taken.slotIndex, taken.session);
    note_.noteReleased();
  }
  note_.count(ok);
  if (!added) {
    kLog(logtext::kWorkerReplyAddNG, index_);
    // The waiting session still gets its event: it then finds no reply and
    // answers its client with an error instead of waiting for ever.
  }
  return true;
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
