// zelShmCom: the shared-memory queue between zelEscort and the job session
// workers (libzelShmCom.so). Results: 0 success, -1 failure; zelShmRecordGet
// also 1 (stop order taken) and 2 (nothing waiting). The library takes no
// lock: callers hold zelShmSem around add, take and fetch. Layout and record
// kinds: zel_shm.h.
#ifndef ZEL_INCLUDE_ZEL_SHMCOM_H
#define ZEL_INCLUDE_ZEL_SHMCOM_H

#include <stdint.h>

#include "zel_export.h"

// Creates both areas and keeps them for the life of the process. Fails (-1)
// when an area of a live server already exists; never clears it.
ZEL_EXPORT int32_t zelCreateShmSpace(void) ZEL_NOEXCEPT;

// Copies header words 0-13 into status[14].
ZEL_EXPORT int32_t zelShmReadStatus(int32_t* status) ZEL_NOEXCEPT;

// Adds a record: kind 1 request, kind 2 reply to the request in requestSlot.
// text: length raw bytes (0..kQueueTextMax), no terminator needed. waiting
// receives waitingRequests after the add. Refused (-1) when the slot to be
// written still holds a live record.
ZEL_EXPORT int32_t zelShmRecordAdd(const char* text, int32_t length, int32_t kind, int32_t requestSlot, int32_t session,
                                   int32_t* waiting) ZEL_NOEXCEPT;

// kind 0: read slot `key`; kind 1: take the oldest request; kind 2: fetch the
// reply of session `key`; kind 3: take back the waiting request of session
// `key` (2 when a worker has it already); kind 4: fetch the reply of session
// `key` for a client that has gone (counted apart). On 0: slotCopy[8], length (full dataLength), the
// text zero-terminated into *text (a buffer of kQueueTextBufSize bytes),
// session, slotIndex, waiting (waitingRequests). On 1, 2, -1 nothing is written.
ZEL_EXPORT int32_t zelShmRecordGet(int32_t key, int32_t kind, int32_t* slotCopy, int32_t* length, char** text,
                                   int32_t* session, int32_t* slotIndex, int32_t* waiting) ZEL_NOEXCEPT;

// counter 0: add amount to spareControl; other: add amount to stopRequests.
// amount must be >= 0.
ZEL_EXPORT int32_t zelShmMultiControl(int32_t counter, int32_t amount) ZEL_NOEXCEPT;

#endif
