// The queue operations on this process's current mapping of the areas
// (shm_areas.h), with the argument checks that come before the mapping. The
// exported C functions and the queue object (queue.h) both call these, so a
// record is added or got the same way whichever door it came through. No
// lock is taken here.
#ifndef ZEL_LIBS_SHMCOM_MAPPED_QUEUE_H
#define ZEL_LIBS_SHMCOM_MAPPED_QUEUE_H

#include <cstdint>

#include "shm_queue.h"

namespace zel::shmq {

// Header words 0-13 into status[kShmStatusWords]: 0, or -1 (no area).
int32_t mappedReadStatus(int32_t* status);
// addRecord at the current time: 0 or -1.
int32_t mappedAdd(const char* text, int32_t length, int32_t kind, int32_t requestSlot, int32_t session,
                  int32_t* waiting);
// getRecord: 0, kGetStopOrder, kGetNothing or -1.
int32_t mappedGet(int32_t key, int32_t kind, const GetOutputs& out);
// addToCounter: 0 or -1.
int32_t mappedAddToCounter(int32_t counter, int32_t amount);

}  // namespace zel::shmq

#endif
