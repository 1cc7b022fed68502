// "CGI_REQ_": queue the job request text, wake the dispatcher, wait for the
// reply record of this session and return its text.
//
// Bounds: a request no worker has taken by the end of the queue wait (from
// its accept) is taken back out of the queue and answered "BUSY____"; once a
// worker has it, the reply is waited for without limit. A client that goes
// away meanwhile (reception.h watches it) has its request taken back, or,
// when a worker already runs it, the call cancelled (worker_notes.h); the
// reply that follows is fetched as discarded and counted.
//
// Locks: zelShmSem (cross-process) only around the queue operations — the
// purge and the add in one hold, the fetch in another — never while waiting
// for the reply; the session-table lock only inside releaseJob(). The
// session uses handles of zelShmSem and of its session event that were
// opened once at start-up and stay open (server.h, session_table.h).
//
// Pairing: a request and its reply are paired by the session number alone.
// A reply that an earlier request of this session number left behind (its
// fetch failed) would be fetched first, so before queueing, in the same
// hold of zelShmSem, every reply still waiting for this session is removed
// and a stale signal of the session event is cleared.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "escort_config.h"
#include "plat_net.h"
#include "plat_poll.h"
#include "plat_sync.h"
#include "plat_time.h"
#include "server.h"
#include "session_io.h"
#include "session_table.h"
#include "zel_objects.h"
#include "zel_shm.h"
#include "zel_shmcom.h"

namespace zel::escort {

namespace {

struct Fetched {
  int32_t slot[zel::kShmSlotWords];
  int32_t length = 0;
  int32_t session = 0;
  int32_t slotIndex = 0;
  int32_t waiting = 0;
};

int32_t fetchReply(int session, char* copy, Fetched& out) {
  char* text = copy;
  return zelShmRecordGet(session, zel::kGetFetch, out.slot, &out.length, &text, &out.session, &out.slotIndex,
                         &out.waiting);
}

// Under zelShmSem: removes the replies still waiting for this session.
void purgeStaleReplies(SessionIo& io, char* copy) {
  Fetched stale;
  while (fetchReply(io.session, copy, stale) == 0) {
    io.log.writef(kNameSession, logtext::kStaleReplyRemoved, io.session, stale.slotIndex);
  }
}

// The system error code of a failed wait; a wait that ran out of time has
// none of its own.
int waitError(plat::WaitResult r) { return r == plat::WaitResult::kTimeout ? ETIMEDOUT : errno; }

// Where a request failed: before its queueing, or while it waited for its
// reply. Each has its line for an error answer that cannot be sent.
enum class FailedAt { kQueueing, kWaiting };

// "NG_ERR__"; a failed send is logged with the line of where it failed.
void replyError(SessionIo& io, FailedAt at) {
  if (io.sendError()) return;
  if (at == FailedAt::kQueueing) {
    io.log.writef(kNameSession, logtext::kQueueErrorSendNG, io.session);
  } else {
    io.log.writef(kNameSession, logtext::kWaitErrorSendNG, io.session);
  }
}

enum class Withdrawal { kWithdrawn, kTaken, kFailed };

// The wait for a worker ran out: the request leaves the queue unless a
// worker took it in the meantime.
Withdrawal withdrawRequest(SessionIo& io, char* copy) {
  plat::NamedSemaphore& shmSem = io.server.shmLock();
  if (plat::WaitResult w = shmSem.wait(io.server.lockWaitMs()); w != plat::WaitResult::kSignaled) {
    io.log.writef(kNameSession, logtext::kWithdrawLockNG, waitError(w));
    return Withdrawal::kFailed;
  }
  Fetched withdrawn;
  int32_t rc = zelShmRecordGet(io.session, zel::kGetWithdraw, withdrawn.slot, &withdrawn.length, &copy,
                               &withdrawn.session, &withdrawn.slotIndex, &withdrawn.waiting);
  shmSem.release();
  if (rc == 0) return Withdrawal::kWithdrawn;
  if (rc == zel::kGetNothing) return Withdrawal::kTaken;
  io.log.writef(kNameSession, logtext::kWithdrawNG, io.session);
  return Withdrawal::kFailed;
}

// The client has gone while a worker holds its request: the worker is asked
// to cancel the call (zel_workerjobs.h). Under zelShmSem the note cannot
// change hands, so the flag reaches the worker of this request only.
void cancelHeldCall(SessionIo& io) {
  plat::NamedSemaphore& shmSem = io.server.shmLock();
  if (plat::WaitResult w = shmSem.wait(io.server.lockWaitMs()); w != plat::WaitResult::kSignaled) {
    io.log.writef(kNameSession, logtext::kCancelLockNG, waitError(w));
    return;
  }
  int pid = -1;
  bool held = io.server.workerNotes().markCancel(io.session, &pid);
  shmSem.release();
  if (!held) return;  // answered already, or no notes: the reply is discarded
  if (!plat::sendCallCancel(pid)) {
    io.log.writef(kNameSession, logtext::kCancelNG, errno, io.session, pid);
    return;
  }
  io.log.writef(kNameSession, logtext::kCallCancelled, io.session, pid);
}

// Registers the client's end for the life of the wait; the registration
// ends before the connection is closed.
class DepartureWatch {
 public:
  DepartureWatch(Reception& r, int session, const plat::Fd& client) : reception_(r), session_(session) {
    r.watchClient(session, client);
  }
  ~DepartureWatch() { reception_.unwatchClient(session_); }
  DepartureWatch(const DepartureWatch&) = delete;
  DepartureWatch& operator=(const DepartureWatch&) = delete;

 private:
  Reception& reception_;
  int session_;
};

bool sendBusy(SessionIo& io) {
  char reply[zel::kHeaderSize];
  zel::formatHeader(reply, zel::kCmdBusy, 0, io.session);
  return plat::sendAll(io.client.get(), reply, sizeof reply) == 0;
}

}  // namespace

void serveCgiRequest(SessionIo& io) {
  plat::NamedSemaphore& shmSem = io.server.shmLock();
  plat::NamedEvent& sessionEvent = io.server.table().sessionWait(io.session);
  if (!io.receivePayload()) {
    io.log.writef(kNameSession, logtext::kRequestReceiveNG, io.session);
    io.sendError();
    return;
  }
  char* copy = io.server.table().copyBuffer(io.session);

  if (plat::WaitResult w = shmSem.wait(io.server.lockWaitMs()); w != plat::WaitResult::kSignaled) {
    io.log.writef(kNameSession, logtext::kAddLockNG, waitError(w));
    replyError(io, FailedAt::kQueueing);
    return;
  }
  purgeStaleReplies(io, copy);
  while (sessionEvent.wait(0) == plat::WaitResult::kSignaled) {
  }
  int32_t waiting = 0;
  int32_t added =
      zelShmRecordAdd(io.buffer, static_cast<int32_t>(io.length), zel::kAddRequest, 0, io.session, &waiting);
  shmSem.release();
  if (added != 0) {
    io.log.writef(kNameSession, logtext::kRecordAddNG, io.session);
    replyError(io, FailedAt::kQueueing);
    return;
  }

  // At its maximum the count is not lost work: the request stays queued and
  // is taken with a later count.
  if (!io.server.table().releaseJob()) {
    io.log.writef(kNameSession, logtext::kJobReleaseNG, errno, io.session);
  }

  // Until the deadline the request may still be waiting in the queue; once
  // a worker has it, without limit: a stored procedure may run long, and a
  // request whose reply never comes keeps its session until the server ends.
  // A client that goes away meanwhile wakes the session (reception.h).
  const int64_t deadline = io.arrival.acceptedMs + io.server.queueWaitMs();
  DepartureWatch watch(io.server.reception(), io.session, io.client);
  bool taken = false;
  bool gone = false;
  Fetched reply;
  for (;;) {
    int waitMs = plat::kWaitForever;
    if (!taken && !gone) {
      int64_t left = deadline - plat::monotonicMs();
      waitMs = left > 0 ? static_cast<int>(left) : 0;
    }
    plat::WaitResult w = sessionEvent.wait(waitMs);
    if (w == plat::WaitResult::kFailed) {
      io.log.writef(kNameSession, logtext::kSessionWaitNG, errno, io.session);
      replyError(io, FailedAt::kWaiting);
      return;
    }
    if (!gone && io.server.reception().clientGone(io.session)) {
      gone = true;
      switch (withdrawRequest(io, copy)) {
        case Withdrawal::kWithdrawn:
          io.log.writef(kNameSession, logtext::kRequestTakenBack, io.session);
          return;
        case Withdrawal::kTaken:
          cancelHeldCall(io);
          taken = true;
          break;
        case Withdrawal::kFailed:
          return;
      }
    } else if (w == plat::WaitResult::kTimeout) {
      switch (withdrawRequest(io, copy)) {
        case Withdrawal::kWithdrawn:
          io.log.writef(kNameSession, logtext::kBusyAnswer, io.session,
                        static_cast<long long>(plat::monotonicMs() - io.arrival.acceptedMs));
          if (!sendBusy(io)) {
            io.log.writef(kNameSession, logtext::kBusyAnswerSendNG, io.session);
          }
          return;
        case Withdrawal::kTaken:
          taken = true;
          continue;
        case Withdrawal::kFailed:
          replyError(io, FailedAt::kWaiting);
          return;
      }
    }
    if (plat::WaitResult l = shmSem.wait(io.server.lockWaitMs()); l != plat::WaitResult::kSignaled) {
      io.log.writef(kNameSession, logtext::kFetchLockNG, waitError(l));
      replyError(io, FailedAt::kWaiting);
      return;
    }
    // Zero-filled, so the bytes after a text's first zero byte are defined.
    std::memset(copy, 0, zel::kQueueTextBufSize);
    int32_t fetched = zelShmRecordGet(io.session, gone ? zel::kGetDiscard : zel::kGetFetch, reply.slot, &reply.length,
                                      &copy, &reply.session, &reply.slotIndex, &reply.waiting);
    shmSem.release();
    if (fetched == zel::kGetNothing) continue;  // a wake-up that brought no reply
    if (fetched != 0) {
      io.log.writef(kNameSession, logtext::kFetchNG, io.session);
      replyError(io, FailedAt::kWaiting);
      return;
    }
    if (gone) {
      io.log.writef(kNameSession, logtext::kReplyDiscarded, io.session);
      return;
    }
    break;
  }

  // The library never hands out a longer text; the bound keeps the copy
  // below inside both buffers whatever the slot says.
  size_t dataLength = reply.length < 0 ? 0 : static_cast<size_t>(reply.length);
  if (dataLength > zel::kQueueTextMax) dataLength = zel::kQueueTextMax;
  size_t textLength = std::strlen(copy);
  if (textLength < dataLength) {
    io.log.writef(kNameSession, logtext::kReplyLengthNG, io.session, static_cast<int>(dataLength),
                  static_cast<int>(textLength));
  }
  std::memcpy(io.buffer + zel::kHeaderSize, copy, dataLength);
  if (!io.sendOk(io.buffer, dataLength)) io.log.writef(kNameSession, logtext::kReplySendNG, io.session);
}

}  // namespace zel::escort
