// Named semaphores and auto-reset events in shared memory.
//
// Each object is a small plat::SharedMemory block: count and maximum under a
// robust process-shared mutex, plus a wake-up sequence word that waiters
// sleep on with a futex. Order of things:
//   - wait: lock; take a count if there is one; else read the sequence word,
//     unlock, and sleep while the word still holds that value (the kernel
//     compares atomically, so a release between unlock and sleep is seen);
//   - release/set: lock; add the counts; bump the sequence word; unlock; wake,
//     but only when a waiter has said (under the mutex) that it will sleep:
//     an uncontended release costs no system call.
// The mutex is held only for these few words, never while sleeping. A
// waiter killed while asleep leaves its mark in `sleepers`; that only costs
// later releases a needless wake-up.
//
// Why no pthread condition variable: glibc's condvar keeps per-waiter
// references inside the shared object; a process killed while waiting leaves
// them behind and a later pthread_cond_signal blocks for ever (glibc 2.36).
// A killed futex sleeper leaves nothing behind. A process that dies holding
// the mutex is recovered (EOWNERDEAD): the counts are single words written
// in one step, and the recovery wakes every sleeper so they look again.
#include "plat_sync.h"
#include "plat_sync_block.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>

namespace plat {
namespace {

constexpr uint32_t kSyncMagic = 0x7a53594eu;  // "zSYN"
static_assert(std::atomic<uint32_t>::is_always_lock_free, "futex word must be a plain word");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word is 32 bits");

struct InitArgs {
  SyncKind kind;
  int32_t count;
  int32_t maximum;
  bool ok;
};

void initBlock(void* base, void* ctx) {
  auto* args = static_cast<InitArgs*>(ctx);
  auto* b = static_cast<SyncBlock*>(base);
  b->kind = args->kind;
  b->count = args->count;
  b->maximum = args->maximum;
  b->sleepers = 0;
  new (&b->wakeSeq) std::atomic<uint32_t>(0);
  pthread_mutexattr_t attr;
  args->ok = pthread_mutexattr_init(&attr) == 0 && pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
             pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 && pthread_mutex_init(&b->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  b->magic = kSyncMagic;
}

uint32_t* futexWord(SyncBlock* b) { return reinterpret_cast<uint32_t*>(&b->wakeSeq); }

void wakeSleepers(SyncBlock* b, int n) { ::syscall(SYS_futex, futexWord(b), FUTEX_WAKE, n, nullptr, nullptr, 0); }

// Sleeps while the sequence word holds `seen`, until the absolute monotonic
// `deadline` (nullptr: no limit). 0, or -1 with errno (ETIMEDOUT, EAGAIN, EINTR).
int sleepWhile(SyncBlock* b, uint32_t seen, const timespec* deadline) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time.
  return static_cast<int>(
      ::syscall(SYS_futex, futexWord(b), FUTEX_WAIT_BITSET, seen, deadline, nullptr, FUTEX_BITSET_MATCH_ANY));
}

// Locks the block's mutex, recovering it from a holder that died.
bool lockBlock(SyncBlock* b) {
  int rc = pthread_mutex_lock(&b->mutex);
  if (rc == EOWNERDEAD) {
    // Its code goes to errno like the lock's own, for the caller's log line.
    if (int c = pthread_mutex_consistent(&b->mutex); c != 0) {
      errno = c;
      return false;
    }
    b->wakeSeq.fetch_add(1);
    wakeSleepers(b, INT_MAX);
    return true;
  }
  if (rc != 0) {
    errno = rc;
    return false;
  }
  return true;
}

void unlockBlock(SyncBlock* b) { pthread_mutex_unlock(&b->mutex); }

bool createBlock(SharedMemory& shm, std::string_view name, SyncKind kind, int initial, int maximum) {
  if (maximum < 1 || initial < 0 || initial > maximum) {
    errno = EINVAL;
    return false;
  }
  InitArgs args{kind, initial, maximum, false};
  if (!shm.create(name, sizeof(SyncBlock), initBlock, &args)) return false;
  if (!args.ok) {
    shm.close();
    errno = EINVAL;
    return false;
  }
  return true;
}

bool openBlock(SharedMemory& shm, std::string_view name, SyncKind kind) {
  if (!shm.open(name, sizeof(SyncBlock))) return false;
  auto* b = static_cast<SyncBlock*>(shm.data());
  if (b->magic != kSyncMagic || b->kind != kind) {
    shm.close();
    errno = EINVAL;
    return false;
  }
  return true;
}

timespec deadlineAfter(int timeoutMs) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += timeoutMs / 1000;
  ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

WaitResult waitBlock(SyncBlock* b, int timeoutMs) {
  if (b == nullptr) {
    errno = EBADF;
    return WaitResult::kFailed;
  }
  const bool forever = timeoutMs < 0;
  const timespec deadline = forever ? timespec{} : deadlineAfter(timeoutMs);
  bool expired = timeoutMs == 0;
  bool slept = false;
  for (;;) {
    if (!lockBlock(b)) return WaitResult::kFailed;
    if (slept && b->sleepers > 0) --b->sleepers;
    slept = false;
    if (b->count > 0) {
      --b->count;
      unlockBlock(b);
      return WaitResult::kSignaled;
    }
    uint32_t seen = b->wakeSeq.load();
    if (expired) {
      unlockBlock(b);
      return WaitResult::kTimeout;
    }
    ++b->sleepers;
    slept = true;
    unlockBlock(b);
    if (sleepWhile(b, seen, forever ? nullptr : &deadline) != 0) {
      if (errno == ETIMEDOUT) {
        expired = true;  // one last look at the count, then time out
      } else if (errno != EAGAIN && errno != EINTR) {
        int err = errno;
        if (lockBlock(b)) {
          if (b->sleepers > 0) --b->sleepers;
          unlockBlock(b);
        }
        errno = err;
        return WaitResult::kFailed;
      }
    }
  }
}

// Adds n counts; with `saturate` a count already at the maximum stays (an
// event's set), otherwise passing the maximum fails.
bool postBlock(SyncBlock* b, int n, bool saturate) {
  if (b == nullptr) {
    errno = EBADF;
    return false;
  }
  if (n < 1) {
    errno = EINVAL;
    return false;
  }
  if (!lockBlock(b)) return false;
  if (b->count > b->maximum - n) {
    if (!saturate) {
      unlockBlock(b);
      errno = EOVERFLOW;
      return false;
    }
    n = b->maximum - b->count;
  }
  if (n <= 0) {
    unlockBlock(b);
    return true;
  }
  b->count += n;
  b->wakeSeq.fetch_add(1);
  const bool anyoneAsleep = b->sleepers > 0;
  unlockBlock(b);
  if (anyoneAsleep) wakeSleepers(b, n);
  return true;
}

}  // namespace

SyncBlock* NamedSemaphore::block() const { return static_cast<SyncBlock*>(shm_.data()); }

bool NamedSemaphore::create(std::string_view name, int initial, int maximum) {
  return createBlock(shm_, name, SyncKind::kSemaphore, initial, maximum);
}

bool NamedSemaphore::open(std::string_view name) { return openBlock(shm_, name, SyncKind::kSemaphore); }

WaitResult NamedSemaphore::wait(int timeoutMs) { return waitBlock(block(), timeoutMs); }

bool NamedSemaphore::release(int count) { return postBlock(block(), count, false); }

void NamedSemaphore::close() { shm_.close(); }

bool NamedEvent::create(std::string_view name, bool initiallySet) {
  return createBlock(sem_.shm_, name, SyncKind::kEvent, initiallySet ? 1 : 0, 1);
}

bool NamedEvent::open(std::string_view name) { return openBlock(sem_.shm_, name, SyncKind::kEvent); }

WaitResult NamedEvent::wait(int timeoutMs) { return waitBlock(sem_.block(), timeoutMs); }

bool NamedEvent::set() { return postBlock(sem_.block(), 1, true); }

}  // namespace plat
