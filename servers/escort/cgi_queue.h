// A job request's operations on the queue, each inside one hold of
// zelShmSem (the session's own handle, queue.h), never across a wait for
// the reply. Each logs its own failure with the line of its step.
//
// Pairing: a request and its reply are paired by the session number alone.
// A reply that an earlier request of this session number left behind (its
// fetch failed) would be fetched first, so before queueing, in the same
// hold, every reply still waiting for this session is removed and a stale
// signal of the session event is cleared.
#ifndef ZEL_SERVERS_ESCORT_CGI_QUEUE_H
#define ZEL_SERVERS_ESCORT_CGI_QUEUE_H

#include "queue.h"
#include "session_io.h"

namespace zel::escort {

// The session's request text (io.buffer, io.length) joins the queue; false
// when the lock or the add failed.
[[nodiscard]] bool addRequest(SessionIo& io);

enum class Withdrawal { kWithdrawn, kTaken, kFailed };
// The request leaves the queue unless a worker took it in the meantime.
[[nodiscard]] Withdrawal withdrawRequest(SessionIo& io);

// The client has gone while a worker holds its request: the worker is asked
// to cancel the call (worker_notes.h).
void cancelHeldCall(SessionIo& io);

enum class Fetch { kFetched, kNothing, kFailed };
// The session's reply, its text into the session's copy buffer; for a
// client that has gone, fetched as discarded (counted apart).
[[nodiscard]] Fetch fetchReply(SessionIo& io, bool discard, zel::shmq::QueueRecord& reply);

}  // namespace zel::escort

#endif
