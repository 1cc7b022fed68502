// One job's life in the worker, from a wake-up to the session's event:
// take the request (under zelShmSem) -> database call (no lock) -> reply
// add (under zelShmSem) -> answer the dispatcher -> set the session's
// event. The answer goes first: the worker is free the moment its reply is
// queued, so the dispatcher can hand it the next request while the session
// is still being woken. The queue lock is held only around the two queue
// operations (holds of the queue object, queue.h, which let zelShmSem go
// themselves), never during the call.
//
// A call that finds the database session broken is answered "NG" like any
// failed call; the job then ends with kSessionBroken and the server
// answers "RCON" and reconnects instead of answering its index.
#ifndef ZEL_SERVERS_JOBSESSION_SESSION_H
#define ZEL_SERVERS_JOBSESSION_SESSION_H

#include <array>
#include <cstdint>

#include "csv_node.h"
#include "job_note.h"
#include "job_pipe.h"
#include "job_reply.h"
#include "plat_sync.h"
#include "queue.h"
#include "zel_objects.h"
#include "zel_shm.h"

namespace zel::jobsession {

enum class JobEnd {
  kServed,         // answered; the worker waits for the next wake-up
  kSessionBroken,  // answered NG, the database session is gone: reconnect
  kStopOrder,      // the stop order was taken: the worker stops
  kLockLost,       // zelShmSem could not be had (logged): the worker ends
  kAnswerFailed,   // the dispatcher could not be answered (logged): the worker ends
};

class Session {
 public:
  Session(int index, JobPipe& pipe, JobNote& note, CsvNode& csv) : index_(index), pipe_(pipe), note_(note), csv_(csv) {}

  // The queue lock (zelShmSem) and the session events. False when the
  // lock cannot be opened.
  [[nodiscard]] bool openQueueObjects();

  // Serves the wake-up just read: one request (or the stop order, or
  // nothing when the request was taken back).
  [[nodiscard]] JobEnd serveJob();

 private:
  // Takes the next request into request_, noted in the same hold. False
  // when the lock could not be had (logged).
  [[nodiscard]] bool take(zel::shmq::GetResult* got, zel::shmq::QueueRecord* taken);
  // The database call's reply into reply_; its length, and whether it is "OK".
  [[nodiscard]] size_t call(bool* ok);
  // Adds the reply to the request in `taken`, the note cleared in the same
  // hold, and counts it. False when the lock could not be had (logged).
  [[nodiscard]] bool addReply(const zel::shmq::QueueRecord& taken, size_t replyLen, bool ok);
  void signalSession(int32_t session);

  int index_;
  JobPipe& pipe_;
  JobNote& note_;
  CsvNode& csv_;
  zel::shmq::Queue queue_;
  std::array<plat::NamedEvent, zel::kSessionCount> sessionEvents_;
  // About 20 KB: a member of the worker, which lives for the process.
  zel::shmq::QueueText request_{};
  std::array<char, kReplyBufSize> reply_{};
};

}  // namespace zel::jobsession

#endif
