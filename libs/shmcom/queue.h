// The queue object: the shared-memory queue together with its lock,
// zelShmSem, for the C++ servers (linked statically: zelShmQueue).
//
// Every operation that changes or reads a record is a method of a
// QueueHold, and the only way to get a hold is to win zelShmSem within a
// bounded wait; the hold releases the semaphore when it goes (scope end, or
// moved into a hold that ends later). So no caller can touch a record
// without the lock or forget to let it go. The status words and the counter
// control stay unlocked, as their callers always had them.
//
// Handles: the server that owns the queue creates the areas and the
// semaphore (createAreas, createLock) and opens a second handle of the
// semaphore for its holds (openLock), which outlives the stop's close of the
// creator handle (closeCreator): a session still running at the stop keeps a
// valid lock. Every other process opens the semaphore by name once
// (openLock) and keeps it.
//
// Records come back as a QueueRecord; a text is copied, zero-terminated,
// into the caller's buffer of kQueueTextBufSize bytes.
#ifndef ZEL_LIBS_SHMCOM_QUEUE_H
#define ZEL_LIBS_SHMCOM_QUEUE_H

#include <array>
#include <cstdint>
#include <optional>

#include "plat_sync.h"
#include "zel_shm.h"

namespace zel::shmq {

using QueueText = std::array<char, kQueueTextBufSize>;
using StatusWords = std::array<int32_t, kShmStatusWords>;

// What a get found. kStopOrder only from take(); kNothing: no such record
// (take: nothing waiting; withdraw: a worker has the request already).
enum class GetResult { kOk, kStopOrder, kNothing, kFailed };

// The workers' and the dispatcher's wait for a hold: the lock is held for
// single queue operations only (microseconds), so a wait this long means its
// holder died with it.
constexpr int kHoldWaitLimitMs = 10000;
// The code a failed get has always had in the log lines about it.
constexpr int kGetFailedLogCode = -1;

// A record as a get copies it out of its slot.
struct QueueRecord {
  std::array<int32_t, kShmSlotWords> slot{};  // the slot's words (zel_shm.h, kSlotWord*)
  int32_t length = 0;                         // the slot's full text length
  int32_t session = 0;
  int32_t slotIndex = 0;
  int32_t waiting = 0;  // waiting requests after the operation
};

// zelShmSem, held until this object goes. A hold that was moved from
// refuses every operation.
class QueueHold {
 public:
  QueueHold(QueueHold&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
  QueueHold& operator=(QueueHold&& other) noexcept;
  QueueHold(const QueueHold&) = delete;
  QueueHold& operator=(const QueueHold&) = delete;
  ~QueueHold() { release(); }

  // Adds a request of `session`, or the reply to the running request in
  // `requestSlot`; false when the queue refuses it (no free slot, no room,
  // not a running request of that session, bad arguments). *waiting: the
  // waiting requests after the add.
  [[nodiscard]] bool addRequest(const char* text, int32_t length, int32_t session, int32_t* waiting = nullptr);
  [[nodiscard]] bool addReply(const char* text, int32_t length, int32_t requestSlot, int32_t session,
                              int32_t* waiting = nullptr);

  // `text`: kQueueTextBufSize bytes; written, with `out`, on kOk only.
  // The oldest waiting request (or a pending stop order).
  [[nodiscard]] GetResult take(char* text, QueueRecord& out);
  // The reply of `session`.
  [[nodiscard]] GetResult fetch(int32_t session, char* text, QueueRecord& out);
  // The waiting request of `session` leaves the queue (kNothing: a worker
  // took it first).
  [[nodiscard]] GetResult withdraw(int32_t session, char* text, QueueRecord& out);
  // The reply of `session` for a client that has gone: counted apart.
  [[nodiscard]] GetResult discard(int32_t session, char* text, QueueRecord& out);
  // Slot `slotIndex` as it stands (a free slot shows no text); kFailed
  // outside 0..kShmSlotCount-1.
  [[nodiscard]] GetResult read(int32_t slotIndex, char* text, QueueRecord& out);

  [[nodiscard]] GetResult take(QueueText& text, QueueRecord& out) { return take(text.data(), out); }
  [[nodiscard]] GetResult fetch(int32_t session, QueueText& text, QueueRecord& out) {
    return fetch(session, text.data(), out);
  }
  [[nodiscard]] GetResult withdraw(int32_t session, QueueText& text, QueueRecord& out) {
    return withdraw(session, text.data(), out);
  }
  [[nodiscard]] GetResult discard(int32_t session, QueueText& text, QueueRecord& out) {
    return discard(session, text.data(), out);
  }
  [[nodiscard]] GetResult read(int32_t slotIndex, QueueText& text, QueueRecord& out) {
    return read(slotIndex, text.data(), out);
  }

 private:
  friend class Queue;
  explicit QueueHold(plat::NamedSemaphore* lock) : lock_(lock) {}
  [[nodiscard]] GetResult get(int32_t key, int32_t kind, char* text, QueueRecord& out);
  void release();

  plat::NamedSemaphore* lock_;  // null once released or moved from
};

enum class HoldFailure { kNone, kTimeout, kError };

// A hold, or why none was had: kTimeout (error ETIMEDOUT) when zelShmSem
// did not come within the wait, its holder having died; kError with the
// errno of the wait (EBADF: the lock is not open).
struct HoldAttempt {
  std::optional<QueueHold> hold;
  HoldFailure failure = HoldFailure::kNone;
  int error = 0;

  explicit operator bool() const { return hold.has_value(); }
  QueueHold* operator->() { return &*hold; }
  QueueHold& operator*() { return *hold; }
};

class Queue {
 public:
  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // The owner: creates both areas and keeps them for the life of the
  // process; false when either cannot be made, also when a live owner has
  // them (they are never cleared).
  [[nodiscard]] static bool createAreas();
  // The owner: creates zelShmSem (count 1); false with errno.
  [[nodiscard]] bool createLock();
  // The handle the holds wait on, opened by name once and kept; true when
  // it is open already. False with errno.
  [[nodiscard]] bool openLock();
  bool lockOpen() const { return lock_.isOpen(); }
  // The owner at the stop: closes the creator handle, which removes the
  // name; holds go on working on the handle of openLock().
  void closeCreator() { creator_.close(); }

  // Waits at most waitMs (plat::kWaitForever: no limit) for zelShmSem.
  [[nodiscard]] HoldAttempt hold(int waitMs);

  // Unlocked: header words 0-13; false when there is no area.
  [[nodiscard]] bool readStatus(StatusWords& out) const;
  // Unlocked: adds amount (>= 0) to spareControl (kControlSpare) or to the
  // pending stop orders (any other counter); false without an area or on
  // overflow.
  [[nodiscard]] bool addToCounter(int32_t counter, int32_t amount);

 private:
  plat::NamedSemaphore creator_;
  plat::NamedSemaphore lock_;
};

}  // namespace zel::shmq

#endif
