// Layout of the shared-memory queue, bit for bit: the control area (header
// of counters and a ring of slots) and the data area (texts in blocks). Every
// process that maps the areas uses these definitions and no other.
#ifndef ZEL_INCLUDE_ZEL_SHM_H
#define ZEL_INCLUDE_ZEL_SHM_H

#include <cstddef>
#include <cstdint>

#include "zel_limits.h"

namespace zel {

// Control area: 400 rows of 32 bytes; rows 0-1 the header, rows 2-399 slots.
constexpr int kShmRowSize = 32;
constexpr int kShmRows = 400;
constexpr size_t kShmControlSize = kShmRows * kShmRowSize;  // 12800
constexpr int kShmHeaderWords = 16;
constexpr int kShmStatusWords = 14;  // header words 0-13: the status handed out
constexpr int kShmSlotCount = 398;   // slots 0-397; slot i is row i + 2
constexpr int kShmSlotWords = 8;

// Data area: 4000 blocks of 1024 bytes. A text that would reach past block
// 3997 goes to block 0 instead, so blocks 3998 and 3999 stay unused.
constexpr int kShmBlockSize = 1024;
constexpr int kShmBlockCount = 4000;
constexpr size_t kShmDataSize = static_cast<size_t>(kShmBlockCount) * kShmBlockSize;  // 4096000
constexpr int kShmLastUsableBlock = 3997;
constexpr int kShmNextBlockMax = 3998;  // highest value nextBlock takes

// takeSlot when no request waits; any value above kShmNoTakeLimit reads as none.
constexpr int32_t kShmNoTakeSlot = 800;
constexpr int32_t kShmNoTakeLimit = 400;
constexpr int32_t kShmPresetValue = 180;
// slotWraps counts 0..1001 and then starts again at 0.
constexpr int32_t kShmSlotWrapsMax = 1001;

// Texts that pass through the queue: the longest one queued, a job reply
// text, has kTextMax (10176) bytes. Every copy buffer that receives a queued
// text holds it whole plus a terminator, so it is one byte larger than the
// other text buffers; an add of a longer text is refused.
constexpr size_t kQueueTextMax = kTextMax;               // 10176, no terminator
constexpr size_t kQueueTextBufSize = kQueueTextMax + 1;  // 10177, with terminator

// Header words (control area bytes 0-63).
struct ShmHeader {
  int32_t writeSlot;        // 0: slot the next record goes into (0..397)
  int32_t nextBlock;        // 1: first free block of the data area (0..3998)
  int32_t waitingRequests;  // 2: requests added, not yet taken
  int32_t runningRequests;  // 3: requests taken, not yet answered
  int32_t waitingReplies;   // 4: replies added, not yet fetched
  int32_t takeSlot;         // 5: slot of the oldest waiting request; > 400: none
  int32_t spareControl;     // 6: raised by zelShmMultiControl counter 0; unread
  int32_t stopRequests;     // 7: stop orders not yet handed to a worker
  int32_t presetValue;      // 8: 180 from creation on; unread
  int32_t totalRequests;    // 9: requests ever added
  int32_t totalReplies;     // 10: replies ever fetched
  int32_t spareCounter;     // 11: never changed
  int32_t slotWraps;        // 12: times writeSlot went from 397 back to 0
  int32_t dataWraps;        // 13: times a text went to block 0 for lack of room
  // 14-15: outside the status handed out (D_STATUS shows words 0-13).
  int32_t withdrawnRequests;  // 14: waiting requests taken back unserved (busy, client gone)
  int32_t discardedReplies;   // 15: replies fetched for a client that had gone (also in totalReplies)
};

// Slot states.
enum ShmSlotState : int32_t {
  kSlotFree = 0,            // never used, answered request or fetched reply
  kSlotRequestWaiting = 1,  // request waiting to be taken
  kSlotRequestRunning = 2,  // request taken by a worker, reply not yet added
  kSlotReplyWaiting = 3,    // reply waiting to be fetched by its session
};

// One slot (one row of 32 bytes).
struct ShmSlot {
  int32_t requestTime;  // 0: time the request was added (a reply copies it)
  int32_t replyTime;    // 1: time the reply was added; 0 in a request
  int32_t spare1;       // 2: 0
  int32_t dataBlock;    // 3: first block of the text
  int32_t dataLength;   // 4: length of the text in bytes, no terminator
  int32_t spare2;       // 5: 0
  int32_t state;        // 6: ShmSlotState
  int32_t session;      // 7: session number 0..99 of the sending session
};

// The whole control area.
struct ShmControl {
  ShmHeader header;
  ShmSlot slots[kShmSlotCount];
};

// Indices into the 14-word status array (zelShmReadStatus), = header words.
enum ShmStatusWord : int {
  kStatWriteSlot = 0,
  kStatNextBlock = 1,
  kStatWaitingRequests = 2,
  kStatRunningRequests = 3,
  kStatWaitingReplies = 4,
  kStatTakeSlot = 5,
  kStatSpareControl = 6,
  kStatStopRequests = 7,
  kStatPresetValue = 8,
  kStatTotalRequests = 9,
  kStatTotalReplies = 10,
  kStatSpareCounter = 11,
  kStatSlotWraps = 12,
  kStatDataWraps = 13,
};

// Indices into the 8-word slot copy (zelShmRecordGet), = slot words.
enum ShmSlotWord : int {
  kSlotWordRequestTime = 0,
  kSlotWordReplyTime = 1,
  kSlotWordSpare1 = 2,
  kSlotWordDataBlock = 3,
  kSlotWordDataLength = 4,
  kSlotWordSpare2 = 5,
  kSlotWordState = 6,
  kSlotWordSession = 7,
};

// Record kinds of zelShmRecordAdd.
constexpr int32_t kAddRequest = 1;
constexpr int32_t kAddReply = 2;
// Record kinds of zelShmRecordGet.
constexpr int32_t kGetRead = 0;   // key: slot index; changes nothing
constexpr int32_t kGetTake = 1;   // key ignored: oldest waiting request
constexpr int32_t kGetFetch = 2;  // key: session number: its reply
// key: session number: its waiting request, taken back before any worker has
// it (kGetNothing when a worker took it first); counted in withdrawnRequests.
constexpr int32_t kGetWithdraw = 3;
// key: session number: its reply, fetched for a client that has gone;
// counted in totalReplies and discardedReplies.
constexpr int32_t kGetDiscard = 4;
// Results of zelShmRecordGet besides 0 and -1.
constexpr int32_t kGetStopOrder = 1;  // take: a stop order instead of a request
constexpr int32_t kGetNothing = 2;    // take/fetch: nothing waiting
// Counters of zelShmMultiControl.
constexpr int32_t kControlSpare = 0;  // any other value: stop orders
constexpr int32_t kControlStop = 1;

static_assert(sizeof(ShmHeader) == 2 * kShmRowSize, "header is rows 0 and 1");
static_assert(sizeof(ShmSlot) == kShmRowSize, "a slot is one row");
static_assert(sizeof(ShmControl) == kShmControlSize, "control area is 12800 bytes");
static_assert(offsetof(ShmHeader, dataWraps) == 52, "status is the first 56 bytes");
static_assert(offsetof(ShmControl, slots) == 64, "slot 0 is row 2");
static_assert(offsetof(ShmControl, slots[kShmSlotCount - 1]) == kShmControlSize - kShmRowSize,
              "slot 397 is the last row");
// The largest text takes at most 10 blocks, and the usable blocks hold one
// largest text more than the ring has slots.
static_assert((kQueueTextMax + kShmBlockSize - 1) / kShmBlockSize == 10, "10 blocks at most");
static_assert(kShmNextBlockMax / 10 >= kShmSlotCount + 1, "blocks outlast slots");

}  // namespace zel

#endif
