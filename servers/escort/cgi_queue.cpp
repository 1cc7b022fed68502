/*
 * Moves a session's request and its reply through the shared queue; an operation that cannot get
 * the lock within lockWaitMs logs that and gives up. A request is added first, then its reply is
 * fetched or the request is withdrawn. When a withdrawal finds it already taken, the caller can
 * have the call cancelled and later fetch the reply as discarded. Queue texts go through the
 * session's one copy buffer, so a fetched reply must be used before the next operation.
 */
#include "cgi_queue.h"

#include <cerrno>
#include <cstring>

#include "escort_config.h"
#include "plat_poll.h"
#include "zel_shm.h"

namespace zel::escort {

namespace {

using zel::shmq::GetResult;
using zel::shmq::HoldAttempt;
using zel::shmq::QueueRecord;

HoldAttempt holdQueue(SessionIo& io) { return io.parts.queue.hold(io.parts.settings.lockWaitMs); }

char* copyBuffer(SessionIo& io) { return io.parts.table.copyBuffer(io.session); }

// Under zelShmSem: removes the replies still waiting for this session.
void purgeStaleReplies(SessionIo& io, zel::shmq::QueueHold& hold) {
  QueueRecord stale;
  // Any result but kOk, a failure included, ends the loop, and the new request is still added.
  while (hold.fetch(io.session, copyBuffer(io), stale) == GetResult::kOk) {
    io.log.writef(kNameSession, logtext::kStaleReplyRemoved, io.session, stale.slotIndex);
  }
}

}  // namespace

bool addRequest(SessionIo& io) {
  HoldAttempt held = holdQueue(io);
  if (!held) {
    io.log.writef(kNameSession, logtext::kAddLockNG, held.error);
    return false;
  }
  purgeStaleReplies(io, *held);
  plat::NamedEvent& sessionEvent = io.parts.table.sessionWait(io.session);
  // Cleared under the lock and before the add, so a signal dropped here cannot be the one for the
  // new request's reply.
  while (sessionEvent.wait(0) == plat::WaitResult::kSignaled) {
  }
  const bool added = held->addRequest(io.buffer, static_cast<int32_t>(io.length), io.session);
  held.hold.reset();
  if (!added) io.log.writef(kNameSession, logtext::kRecordAddNG, io.session);
  return added;
}

Withdrawal withdrawRequest(SessionIo& io) {
  HoldAttempt held = holdQueue(io);
  if (!held) {
    io.log.writef(kNameSession, logtext::kWithdrawLockNG, held.error);
    return Withdrawal::kFailed;
  }
  QueueRecord withdrawn;
  const GetResult r = held->withdraw(io.session, copyBuffer(io), withdrawn);
  held.hold.reset();
  if (r == GetResult::kOk) return Withdrawal::kWithdrawn;
  // No longer in the queue means a worker has it, so the caller still has a reply to wait for.
  if (r == GetResult::kNothing) return Withdrawal::kTaken;
  io.log.writef(kNameSession, logtext::kWithdrawNG, io.session);
  return Withdrawal::kFailed;
}

// Under zelShmSem the note cannot change hands, so the flag reaches the
// worker of this request only.
void cancelHeldCall(SessionIo& io) {
  int pid = -1;
  bool held = false;
  {
    // The hold ends with this block, before the cancel is sent; pid and held are declared outside
    // to outlive it.
    HoldAttempt lock = holdQueue(io);
    if (!lock) {
      io.log.writef(kNameSession, logtext::kCancelLockNG, lock.error);
      return;
    }
    held = io.parts.workerNotes.markCancel(io.session, &pid);
  }
  if (!held) return;  // answered already, or no notes: the reply is discarded
  if (!plat::sendCallCancel(pid)) {
    io.log.writef(kNameSession, logtext::kCancelNG, errno, io.session, pid);
    return;
  }
  io.log.writef(kNameSession, logtext::kCallCancelled, io.session, pid);
}

Fetch fetchReply(SessionIo& io, bool discard, QueueRecord& reply) {
  HoldAttempt held = holdQueue(io);
  if (!held) {
    io.log.writef(kNameSession, logtext::kFetchLockNG, held.error);
    return Fetch::kFailed;
  }
  char* copy = copyBuffer(io);
  // Zero-filled, so the bytes after a text's first zero byte are defined.
  std::memset(copy, 0, zel::kQueueTextBufSize);
  const GetResult r = discard ? held->discard(io.session, copy, reply) : held->fetch(io.session, copy, reply);
  held.hold.reset();
  if (r == GetResult::kNothing) return Fetch::kNothing;
  if (r != GetResult::kOk) {
    io.log.writef(kNameSession, logtext::kFetchNG, io.session);
    return Fetch::kFailed;
  }
  return Fetch::kFetched;
}

}  // namespace zel::escort
