/*
 * Ties the mapped queue calls to the semaphore. Queue::hold() waits on lock_ and, once signalled,
 * hands out a QueueHold pointing at it; the hold's destructor gives the count back. Since the hold
 * points into the Queue, the Queue must outlive it. openLock() has to succeed before the first
 * hold().
 */
#include "queue.h"

#include <cerrno>

#include "mapped_queue.h"
#include "shm_areas.h"
#include "zel_objects.h"

namespace zel::shmq {

QueueHold& QueueHold::operator=(QueueHold&& other) noexcept {
  if (this != &other) {
    // Gives back the count this object already has; overwriting the pointer would leave it taken.
    release();
    lock_ = other.lock_;
    other.lock_ = nullptr;
  }
  return *this;
}

void QueueHold::release() {
  if (lock_ == nullptr) return;
  // Only this hold took the count, so the release cannot pass the maximum.
  (void)lock_->release();
  // Makes a second release, such as the destructor's, do nothing.
  lock_ = nullptr;
}

bool QueueHold::addRequest(const char* text, int32_t length, int32_t session, int32_t* waiting) {
  // mappedAdd refuses a null waiting pointer, but here the caller may leave it out.
  int32_t w = 0;
  if (mappedAdd(text, length, kAddRequest, 0, session, &w) != 0) return false;
  if (waiting != nullptr) *waiting = w;
  return true;
}

bool QueueHold::addReply(const char* text, int32_t length, int32_t requestSlot, int32_t session, int32_t* waiting) {
  int32_t w = 0;
  if (mappedAdd(text, length, kAddReply, requestSlot, session, &w) != 0) return false;
  if (waiting != nullptr) *waiting = w;
  return true;
}

GetResult QueueHold::get(int32_t key, int32_t kind, char* text, QueueRecord& out) {
  // Filled locally, so that out keeps its old contents unless the get succeeds.
  QueueRecord r;
  const GetOutputs outputs{r.slot.data(), &r.length, text, &r.session, &r.slotIndex, &r.waiting};
  switch (mappedGet(key, kind, outputs)) {
    case 0:
      out = r;
      return GetResult::kOk;
    case kGetStopOrder:
      return GetResult::kStopOrder;
    case kGetNothing:
      return GetResult::kNothing;
    default:
      return GetResult::kFailed;
  }
}

// The key 0 is a filler: a take follows takeSlot instead.
GetResult QueueHold::take(char* text, QueueRecord& out) { return get(0, kGetTake, text, out); }
GetResult QueueHold::fetch(int32_t session, char* text, QueueRecord& out) { return get(session, kGetFetch, text, out); }
GetResult QueueHold::withdraw(int32_t session, char* text, QueueRecord& out) {
  return get(session, kGetWithdraw, text, out);
}
// Works as fetch does, but also bumps discardedReplies.
GetResult QueueHold::discard(int32_t session, char* text, QueueRecord& out) {
  return get(session, kGetDiscard, text, out);
}
GetResult QueueHold::read(int32_t slotIndex, char* text, QueueRecord& out) {
  return get(slotIndex, kGetRead, text, out);
}

bool Queue::createAreas() { return shmq::createAreas(); }

bool Queue::createLock() { return creator_.create(kShmSemName, kShmSemInitial, kShmSemMax); }

bool Queue::openLock() { return lock_.isOpen() || lock_.open(kShmSemName); }

HoldAttempt Queue::hold(int waitMs) {
  HoldAttempt attempt;
  switch (lock_.wait(waitMs)) {
    case plat::WaitResult::kSignaled:
      // The constructor is private to Queue, so a temporary is built here and moved in; its
      // pointer is null afterwards and its destructor releases nothing.
      attempt.hold.emplace(QueueHold(&lock_));
      break;
    case plat::WaitResult::kTimeout:
      attempt.failure = HoldFailure::kTimeout;
      attempt.error = ETIMEDOUT;
      break;
    case plat::WaitResult::kFailed:
      attempt.failure = HoldFailure::kError;
      // Copied at once, before a later call can change it.
      attempt.error = errno;
      break;
  }
  return attempt;
}

bool Queue::readStatus(StatusWords& out) const { return mappedReadStatus(out.data()) == 0; }

bool Queue::addToCounter(int32_t counter, int32_t amount) { return mappedAddToCounter(counter, amount) == 0; }

}  // namespace zel::shmq
