// The queue operations on mapped areas, free of any platform call: the
// exported functions map the areas and call these. Each operation checks
// everything before its first write, so a failure leaves both areas as they
// were. Callers serialise add, take and fetch (zelShmSem).
#ifndef ZEL_LIBS_SHMCOM_SHM_QUEUE_H
#define ZEL_LIBS_SHMCOM_SHM_QUEUE_H

#include <cstdint>

#include "zel_shm.h"

namespace zel::shmq {

struct Areas {
  ShmControl* control;
  unsigned char* data;  // kShmDataSize bytes
};

// Initial contents of a fresh control area.
void initControl(ShmControl* control);

// Argument checks that need no area (kind, slot, length, session).
bool addArgumentsValid(const char* text, int32_t length, int32_t kind, int32_t requestSlot, int32_t session);

// Adds a request (kind 1) or a reply (kind 2) record written at time `now`.
// 0, or -1 when the queue is inconsistent, the reply does not answer a
// running request of that session, no free slot is left, or no room for the
// text is left outside live records.
int32_t addRecord(const Areas& a, const char* text, int32_t length, int32_t kind, int32_t requestSlot, int32_t session,
                  int32_t now, int32_t* waiting);

struct GetOutputs {
  int32_t* slotCopy;  // 8 words
  int32_t* length;
  char* text;  // kQueueTextBufSize bytes
  int32_t* session;
  int32_t* slotIndex;
  int32_t* waiting;
};

// Read (kind 0), take (kind 1), fetch (kind 2), withdraw (kind 3) or
// discard (kind 4): 0, kGetStopOrder,
// kGetNothing or -1. Outputs are written on 0 only.
int32_t getRecord(const Areas& a, int32_t key, int32_t kind, const GetOutputs& out);

// Adds amount (>= 0) to spareControl (counter 0) or stopRequests; -1 when
// the counter would overflow.
int32_t addToCounter(ShmControl* control, int32_t counter, int32_t amount);

}  // namespace zel::shmq

#endif
