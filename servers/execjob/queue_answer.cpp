#include "queue_answer.h"

#include <cerrno>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "plat_sync.h"
#include "queue.h"
#include "zel_objects.h"
#include "zel_shm.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace zel::execjob {

namespace {

// The dispatcher's lines: system log, under the program's name.
namespace logtext = zel::logtext;
constexpr zel::Logger kLog{zel::kExecJobName};

// Opened once, kept; guarded by its own mutex, never held with zelShmSem
// waits of other threads in between (the caller holds it for one answer).
std::mutex queueMutex;
zel::shmq::Queue queue;
zel::shmq::QueueText copyBuffer;

// zelShmSem, opened on first use; nothing when it cannot be had (logged).
std::optional<zel::shmq::QueueHold> holdQueue() {
  if (!queue.openLock()) {
    kLog(logtext::kSemaphoreOpenNG, errno, zel::kShmSemName);
    return std::nullopt;
  }
  zel::shmq::HoldAttempt attempt = queue.hold(zel::shmq::kHoldWaitLimitMs);
  if (!attempt) kLog(logtext::kQueueLockWaitNG, attempt.error);
  return std::move(attempt.hold);
}

bool addNgReply(zel::shmq::QueueHold& hold, int32_t slot, int32_t session) {
  return hold.addReply(kNoWorkerReply, static_cast<int32_t>(std::strlen(kNoWorkerReply)), slot, session);
}

void signalSession(int32_t session) {
  if (session < 0 || session >= zel::kSessionCount) return;
  char name[32];
  std::snprintf(name, sizeof name, zel::kSessionEventFormat, session);
  plat::NamedEvent event;
  if (!event.open(name) || !event.set()) kLog(logtext::kSessionEventNG, errno, session);
}

}  // namespace

bool answerHeldRequest(zel::WorkerJob* note, int index) {
  // The worker has ended: nobody else writes its note now.
  if (note == nullptr || note->taken == 0) return false;
  std::lock_guard<std::mutex> guard(queueMutex);
  int32_t session;
  bool added = false;
  {
    std::optional<zel::shmq::QueueHold> hold = holdQueue();
    if (!hold) return false;
    const int32_t slot = note->slot;
    session = note->session;
    const bool held = note->taken != 0;
    note->taken = 0;
    // The worker may have added its reply just before it ended: the slot
    // then no longer shows the request running, and nothing is added.
    zel::shmq::QueueRecord record;
    if (held && hold->read(slot, copyBuffer, record) == zel::shmq::GetResult::kOk &&
        record.slot[zel::kSlotWordState] == zel::kSlotRequestRunning && record.slot[zel::kSlotWordSession] == session) {
      added = addNgReply(*hold, slot, session);
      if (!added) kLog(logtext::kReplyAddNG);
    }
  }
  if (added) {
    note->failed.fetch_add(1, std::memory_order_relaxed);
    kLog(logtext::kOrphanAnswered, index, session);
    signalSession(session);
  }
  return added;
}

TakeResult answerNextWaiting() {
  std::lock_guard<std::mutex> guard(queueMutex);
  zel::shmq::GetResult got;
  zel::shmq::QueueRecord record;
  bool added = false;
  {
    std::optional<zel::shmq::QueueHold> hold = holdQueue();
    if (!hold) return TakeResult::kFailed;
    got = hold->take(copyBuffer, record);
    added = got == zel::shmq::GetResult::kOk && addNgReply(*hold, record.slotIndex, record.session);
  }
  switch (got) {
    case zel::shmq::GetResult::kOk:
      break;
    case zel::shmq::GetResult::kStopOrder:
      return TakeResult::kStopOrder;
    case zel::shmq::GetResult::kNothing:
      return TakeResult::kNothing;
    case zel::shmq::GetResult::kFailed:
      kLog(logtext::kNoWorkerRecordGetNG, zel::shmq::kGetFailedLogCode);
      return TakeResult::kFailed;
  }
  if (added) {
    kLog(logtext::kNoWorkerAnswered, record.session);
  } else {
    kLog(logtext::kReplyAddNG);
  }
  // Without a reply the session finds none and answers its client an error.
  signalSession(record.session);
  return TakeResult::kAnswered;
}

}  // namespace zel::execjob
