#include "queue_answer.h"

#include <cerrno>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "plat_sync.h"
#include "zel_objects.h"
#include "zel_shm.h"
#include "zel_shmcom.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace zel::execjob {

namespace {

// The dispatcher's lines: system log, under the program's name.
namespace logtext = zel::logtext;
constexpr zel::Logger kLog{zel::kExecJobName};

// The queue lock is held for single operations; a wait this long means its
// holder died with it.
constexpr int kLockWaitLimitMs = 10000;

// Opened once, kept; guarded by its own mutex, never held with zelShmSem
// waits of other threads in between (the caller holds it for one answer).
std::mutex queueMutex;
plat::NamedSemaphore shmSem;
std::array<char, zel::kQueueTextBufSize> copyBuffer;

bool lockQueue() {
  if (!shmSem.isOpen() && !shmSem.open(zel::kShmSemName)) {
    kLog(logtext::kSemaphoreOpenNG, errno, zel::kShmSemName);
    return false;
  }
  if (shmSem.wait(kLockWaitLimitMs) != plat::WaitResult::kSignaled) {
    kLog(logtext::kQueueLockWaitNG, errno);
    return false;
  }
  return true;
}

bool addNgReply(int32_t slot, int32_t session) {
  int32_t waiting = 0;
  return zelShmRecordAdd(kNoWorkerReply, static_cast<int32_t>(std::strlen(kNoWorkerReply)), zel::kAddReply, slot,
                         session, &waiting) == 0;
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
  if (!lockQueue()) return false;
  const int32_t slot = note->slot, session = note->session;
  bool held = note->taken != 0;
  note->taken = 0;
  bool added = false;
  if (held) {
    // The worker may have added its reply just before it ended: the slot
    // then no longer shows the request running, and nothing is added.
    int32_t slotCopy[zel::kShmSlotWords];
    int32_t length = 0, s = 0, slotIndex = 0, waiting = 0;
    char* text = copyBuffer.data();
    if (zelShmRecordGet(slot, zel::kGetRead, slotCopy, &length, &text, &s, &slotIndex, &waiting) == 0 &&
        slotCopy[zel::kSlotWordState] == zel::kSlotRequestRunning && slotCopy[zel::kSlotWordSession] == session) {
      added = addNgReply(slot, session);
      if (!added) kLog(logtext::kReplyAddNG);
    }
  }
  shmSem.release();
  if (added) {
    note->failed.fetch_add(1, std::memory_order_relaxed);
    kLog(logtext::kOrphanAnswered, index, session);
    signalSession(session);
  }
  return added;
}

TakeResult answerNextWaiting() {
  std::lock_guard<std::mutex> guard(queueMutex);
  if (!lockQueue()) return TakeResult::kFailed;
  int32_t slotCopy[zel::kShmSlotWords];
  int32_t length = 0, session = 0, slotIndex = 0, waiting = 0;
  char* text = copyBuffer.data();
  int32_t rc = zelShmRecordGet(0, zel::kGetTake, slotCopy, &length, &text, &session, &slotIndex, &waiting);
  bool added = rc == 0 && addNgReply(slotIndex, session);
  shmSem.release();
  if (rc == zel::kGetStopOrder) return TakeResult::kStopOrder;
  if (rc == zel::kGetNothing) return TakeResult::kNothing;
  if (rc != 0) {
    kLog(logtext::kNoWorkerRecordGetNG, rc);
    return TakeResult::kFailed;
  }
  if (added) {
    kLog(logtext::kNoWorkerAnswered, session);
  } else {
    kLog(logtext::kReplyAddNG);
  }
  // Without a reply the session finds none and answers its client an error.
  signalSession(session);
  return TakeResult::kAnswered;
}

}  // namespace zel::execjob
