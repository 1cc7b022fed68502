// The shared state of a named semaphore or event (plat_sync). Internal to the
// platform layer; the tests map it to check recovery from dead processes.
#ifndef ZEL_PLATFORM_PLAT_SYNC_BLOCK_H
#define ZEL_PLATFORM_PLAT_SYNC_BLOCK_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace plat {

enum class SyncKind : int32_t { kSemaphore = 1, kEvent = 2 };

struct SyncBlock {
  uint32_t magic;
  SyncKind kind;
  int32_t count;                  // under mutex
  int32_t maximum;                // fixed at creation
  std::atomic<uint32_t> wakeSeq;  // bumped under mutex; the futex word sleepers wait on
  pthread_mutex_t mutex;          // robust, process-shared
  int32_t sleepers;               // under mutex: waiters between unlock and wake-up
};

}  // namespace plat

#endif
