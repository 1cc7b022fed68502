// "CGI_REQ_": queue the job request text, wait for the reply record of this
// session, withdraw the request or cancel its call when it must end early,
// fetch the reply and answer the client with its text.
//
// Bounds: a request no worker has taken by the end of the queue wait (from
// its accept) is taken back out of the queue and answered "BUSY____"; once a
// worker has it, the reply is waited for without limit (a stored procedure
// may run long). A client that goes away meanwhile (client_watch.h) has its
// request taken back, or, when a worker already runs it, the call cancelled;
// the reply that follows is fetched as discarded and counted.
//
// Locks: zelShmSem only inside the queue operations (cgi_queue.h), never
// while waiting for the reply; the session-table lock only inside
// releaseJob(). The session waits on its own handle of its session event,
// opened once at start-up (session_table.h).
#include <cerrno>
#include <cstring>

#include "cgi_queue.h"
#include "escort_config.h"
#include "plat_net.h"
#include "plat_sync.h"
#include "plat_time.h"
#include "session_io.h"
#include "zel_shm.h"

namespace zel::escort {

namespace {

using zel::shmq::QueueRecord;

// Where a job request stands while its session waits.
enum class RequestState {
  kQueued,  // waiting in the queue: the queue wait's deadline applies
  kTaken,   // a worker has it: its reply is waited for without limit
  kGone,    // the client has gone while a worker has it: its reply is discarded
};

// What the session knows of its request while it waits.
struct JobRequest {
  SessionIo& io;
  int64_t deadline;  // end of the queue wait
  RequestState state = RequestState::kQueued;
};

// What the waiting loop does next.
enum class Next { kGoOn, kWaitAgain, kEnd };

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

// Registers the client's end for the life of the request; the registration
// ends before the connection is closed.
class DepartureWatch {
 public:
  DepartureWatch(ClientWatch& w, int session, const plat::Fd& client) : watch_(w), session_(session) {
    w.watchClient(session, client);
  }
  ~DepartureWatch() { watch_.unwatchClient(session_); }
  DepartureWatch(const DepartureWatch&) = delete;
  DepartureWatch& operator=(const DepartureWatch&) = delete;

 private:
  ClientWatch& watch_;
  int session_;
};

// Step 1: the request joins the queue and the dispatcher is counted up.
[[nodiscard]] bool queueStep(SessionIo& io) {
  if (!io.receivePayload()) {
    io.log.writef(kNameSession, logtext::kRequestReceiveNG, io.session);
    io.sendError();
    return false;
  }
  if (!addRequest(io)) {
    replyError(io, FailedAt::kQueueing);
    return false;
  }
  // At its maximum the count is not lost work: the request stays queued and
  // is taken with a later count.
  if (!io.parts.table.releaseJob()) {
    io.log.writef(kNameSession, logtext::kJobReleaseNG, errno, io.session);
  }
  return true;
}

// Step 2: sleeps on the session event, until the queue wait's end while the
// request may still be queued, else without limit; a worker's reply and the
// client's departure both set it.
[[nodiscard]] plat::WaitResult waitStep(JobRequest& r) {
  int waitMs = plat::kWaitForever;
  if (r.state == RequestState::kQueued) {
    const int64_t left = r.deadline - plat::monotonicMs();
    waitMs = left > 0 ? static_cast<int>(left) : 0;
  }
  const plat::WaitResult w = r.io.parts.table.sessionWait(r.io.session).wait(waitMs);
  if (w == plat::WaitResult::kFailed) {
    r.io.log.writef(kNameSession, logtext::kSessionWaitNG, errno, r.io.session);
    replyError(r.io, FailedAt::kWaiting);
  }
  return w;
}

// The client has gone: its request leaves the queue, or its call is
// cancelled and the request waits on for its reply, to discard it.
[[nodiscard]] Next onClientGone(JobRequest& r) {
  switch (withdrawRequest(r.io)) {
    case Withdrawal::kWithdrawn:
      r.io.log.writef(kNameSession, logtext::kRequestTakenBack, r.io.session);
      return Next::kEnd;
    case Withdrawal::kTaken:
      cancelHeldCall(r.io);
      r.state = RequestState::kGone;
      return Next::kGoOn;
    case Withdrawal::kFailed:
      break;
  }
  return Next::kEnd;  // nobody to answer
}

// The queue wait ran out: the request leaves the queue with a busy answer,
// unless a worker took it in the meantime.
[[nodiscard]] Next onQueueWaitOver(JobRequest& r) {
  SessionIo& io = r.io;
  switch (withdrawRequest(io)) {
    case Withdrawal::kWithdrawn:
      io.log.writef(kNameSession, logtext::kBusyAnswer, io.session,
                    static_cast<long long>(plat::monotonicMs() - io.arrival.acceptedMs));
      if (!io.sendHeader(zel::kCmdBusy)) io.log.writef(kNameSession, logtext::kBusyAnswerSendNG, io.session);
      return Next::kEnd;
    case Withdrawal::kTaken:
      r.state = RequestState::kTaken;
      return Next::kWaitAgain;
    case Withdrawal::kFailed:
      break;
  }
  replyError(io, FailedAt::kWaiting);
  return Next::kEnd;
}

// Step 3, after a wake-up: withdraw or cancel when the client has gone or
// the queue wait is over; otherwise look for the reply.
[[nodiscard]] Next withdrawOrCancelStep(JobRequest& r, plat::WaitResult woken) {
  if (r.state != RequestState::kGone && r.io.parts.clientWatch.clientGone(r.io.session)) return onClientGone(r);
  if (woken == plat::WaitResult::kTimeout) return onQueueWaitOver(r);
  return Next::kGoOn;
}

// Step 4: the reply, if it has come; a departed client's is discarded.
[[nodiscard]] Next fetchStep(JobRequest& r, QueueRecord& reply) {
  const bool gone = r.state == RequestState::kGone;
  switch (fetchReply(r.io, gone, reply)) {
    case Fetch::kNothing:
      return Next::kWaitAgain;  // a wake-up that brought no reply
    case Fetch::kFailed:
      replyError(r.io, FailedAt::kWaiting);
      return Next::kEnd;
    case Fetch::kFetched:
      break;
  }
  if (!gone) return Next::kGoOn;
  r.io.log.writef(kNameSession, logtext::kReplyDiscarded, r.io.session);
  return Next::kEnd;
}

// Steps 2 to 4 until there is a reply to send (true) or the request has
// ended without one.
[[nodiscard]] bool awaitReply(JobRequest& r, QueueRecord& reply) {
  for (;;) {
    const plat::WaitResult woken = waitStep(r);
    if (woken == plat::WaitResult::kFailed) return false;
    Next next = withdrawOrCancelStep(r, woken);
    if (next == Next::kGoOn) next = fetchStep(r, reply);
    if (next == Next::kEnd) return false;
    if (next == Next::kGoOn) return true;
  }
}

// Step 5: the reply's text to the client. The queue never hands out a longer
// text than it takes; the bound keeps the copy inside both buffers whatever
// the slot says.
void answerStep(SessionIo& io, const QueueRecord& reply) {
  const char* copy = io.parts.table.copyBuffer(io.session);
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

}  // namespace

void serveCgiRequest(SessionIo& io) {
  if (!queueStep(io)) return;
  JobRequest request{io, io.arrival.acceptedMs + io.parts.settings.queueWaitMs};
  DepartureWatch watch(io.parts.clientWatch, io.session, io.client);
  QueueRecord reply;
  if (awaitReply(request, reply)) answerStep(io, reply);
}

}  // namespace zel::escort
