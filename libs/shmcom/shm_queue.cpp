// The shared-memory queue.
//
// Design: the control area holds a ring of 398 slots written in ring order
// from writeSlot on, and the data area a ring of blocks filled from
// nextBlock on. takeSlot names the oldest waiting request; since records are
// written in ring order, the ring walked forward from takeSlot to writeSlot
// is oldest-to-newest, and a take looks for the next waiting request there.
//
// A live record (waiting, running or an unfetched reply) is never written
// over. A running request or an unfetched reply that writeSlot reaches is
// skipped: the record goes into the next free slot in ring order and
// writeSlot moves past both. Such a slot never becomes waiting again, so the
// waiting requests stay in age order along the ring and the take order holds.
// A waiting request that writeSlot reaches refuses the add instead: skipping
// it would put a newer request before older ones in ring order. (With one
// record per session, at most 100 are live, so a waiting request cannot
// outlive 397 further adds; a long database call or a worker that died can
// leave a running request that long.) Likewise a text is never placed over
// the blocks of a live record: the placement moves on past them. With
// records answered in time neither rule fires and the rings behave exactly as
// plain rings.
//
// No function writes before every check has passed.
#include "shm_queue.h"

#include <algorithm>
#include <cstring>

#include "zel_objects.h"

namespace zel::shmq {
namespace {

// 64-bit: a damaged length word must not overflow the arithmetic.
int64_t blocksFor(int64_t length) { return (length + kShmBlockSize - 1) / kShmBlockSize; }

// Counters wrap like the 32-bit words they are instead of overflowing.
void bump(int32_t& word, int32_t delta) {
  word = static_cast<int32_t>(static_cast<uint32_t>(word) + static_cast<uint32_t>(delta));
}

bool isLive(const ShmSlot& s) { return s.state != kSlotFree; }

bool takeSlotNone(int32_t takeSlot) { return takeSlot > kShmNoTakeLimit; }

bool headerSane(const ShmHeader& h) {
  return h.writeSlot >= 0 && h.writeSlot < kShmSlotCount && h.nextBlock >= 0 && h.nextBlock <= kShmNextBlockMax &&
         (takeSlotNone(h.takeSlot) || (h.takeSlot >= 0 && h.takeSlot < kShmSlotCount));
}

// The slot's text lies inside the data area and fits a copy buffer.
bool textSane(const ShmSlot& s) {
  return s.dataBlock >= 0 && s.dataBlock <= kShmNextBlockMax && s.dataLength >= 0 &&
         static_cast<size_t>(s.dataLength) <= kQueueTextMax &&
         static_cast<size_t>(s.dataBlock) * kShmBlockSize + static_cast<size_t>(s.dataLength) <= kShmDataSize;
}

int32_t nextInRing(int32_t slot) { return slot + 1 < kShmSlotCount ? slot + 1 : 0; }

// First free slot from writeSlot on in ring order, past running requests and
// unfetched replies; `alsoFree` (the request being answered, or -1) counts as
// free. -1 when a waiting request is reached first, or every slot is live.
int32_t chooseSlot(const ShmControl& c, int32_t alsoFree) {
  int32_t s = c.header.writeSlot;
  for (int32_t i = 0; i < kShmSlotCount; ++i) {
    if (s == alsoFree || !isLive(c.slots[s])) return s;
    if (c.slots[s].state == kSlotRequestWaiting) return -1;
    s = nextInRing(s);
  }
  return -1;
}

// End block (exclusive) of a live text overlapping [start, end), or -1.
int32_t overlappingLiveEnd(const ShmControl& c, int32_t start, int32_t end, int32_t ignoreA, int32_t ignoreB) {
  for (int32_t i = 0; i < kShmSlotCount; ++i) {
    const ShmSlot& s = c.slots[i];
    if (i == ignoreA || i == ignoreB || !isLive(s) || s.dataLength <= 0) continue;
    const int64_t sEnd = s.dataBlock + blocksFor(s.dataLength);
    if (s.dataBlock < end && start < sEnd) {
      return static_cast<int32_t>(std::min<int64_t>(sEnd, kShmNextBlockMax + 1));
    }
  }
  return -1;
}

struct Placement {
  int32_t block;
  bool wrapped;
};

// Where a text of `blocks` blocks goes: at nextBlock, or at block 0 when it
// would reach past the last usable block; past any live text in the way.
bool placeText(const ShmControl& c, int32_t blocks, int32_t ignoreA, int32_t ignoreB, Placement& out) {
  int32_t candidate = c.header.nextBlock;
  bool wrapped = false;
  if (blocks == 0) {  // an empty text occupies nothing
    out = {candidate, false};
    return true;
  }
  // Every step moves the candidate past a live text or wraps once; live texts
  // are at most one per slot.
  for (int32_t step = 0; step < 2 * kShmSlotCount + 2; ++step) {
    if (candidate + blocks > kShmNextBlockMax) {
      if (wrapped) return false;
      candidate = 0;
      wrapped = true;
      continue;
    }
    if (wrapped && candidate >= c.header.nextBlock) return false;  // went round
    int32_t liveEnd = overlappingLiveEnd(c, candidate, candidate + blocks, ignoreA, ignoreB);
    if (liveEnd < 0) {
      out = {candidate, wrapped};
      return true;
    }
    candidate = liveEnd;
  }
  return false;
}

void advanceWriteSlot(ShmHeader& h) {
  if (h.writeSlot + 1 < kShmSlotCount) {
    ++h.writeSlot;
    return;
  }
  h.writeSlot = 0;
  h.slotWraps = h.slotWraps >= kShmSlotWrapsMax ? 0 : h.slotWraps + 1;
}

// Next waiting request after c in ring order, stopping before writeSlot.
int32_t nextWaiting(const ShmControl& ctl, int32_t c) {
  const int32_t w = ctl.header.writeSlot;
  for (int32_t s = nextInRing(c), n = 0; s != w && n < kShmSlotCount; s = nextInRing(s), ++n) {
    if (ctl.slots[s].state == kSlotRequestWaiting) return s;
  }
  return kShmNoTakeSlot;
}

// The slot of session `session` in `state`, or -1. One record per session
// is live at a time.
int32_t findOfSession(const ShmControl& ctl, int32_t state, int32_t session) {
  for (int32_t i = 0; i < kShmSlotCount; ++i) {
    if (ctl.slots[i].state == state && ctl.slots[i].session == session) return i;
  }
  return -1;
}

}  // namespace

void initControl(ShmControl* control) {
  std::memset(control, 0, sizeof *control);
  control->header.takeSlot = kShmNoTakeSlot;
  control->header.presetValue = kShmPresetValue;
}

bool addArgumentsValid(const char* text, int32_t length, int32_t kind, int32_t requestSlot, int32_t session) {
  if (kind != kAddRequest && kind != kAddReply) return false;
  if (kind == kAddReply && (requestSlot < 0 || requestSlot >= kShmSlotCount)) return false;
  if (length < 0 || static_cast<size_t>(length) > kQueueTextMax) return false;
  if (text == nullptr && length > 0) return false;
  return session >= 0 && session < kSessionCount;
}

int32_t addRecord(const Areas& a, const char* text, int32_t length, int32_t kind, int32_t requestSlot, int32_t session,
                  int32_t now, int32_t* waiting) {
  if (!addArgumentsValid(text, length, kind, requestSlot, session) || waiting == nullptr) return -1;
  ShmControl& c = *a.control;
  ShmHeader& h = c.header;
  if (!headerSane(h)) return -1;
  const int32_t r = kind == kAddReply ? requestSlot : -1;
  // A reply answers a running request of the same session, once.
  if (r >= 0 && (c.slots[r].state != kSlotRequestRunning || c.slots[r].session != session)) {
    return -1;
  }
  const int32_t s = chooseSlot(c, r);
  if (s < 0) return -1;
  const int32_t blocks = static_cast<int32_t>(blocksFor(length));
  Placement place{};
  if (!placeText(c, blocks, r, s, place)) return -1;

  // Every check passed: from here on the call succeeds.
  ShmSlot fresh{};
  if (kind == kAddRequest) {
    if (takeSlotNone(h.takeSlot)) h.takeSlot = s;
    bump(h.waitingRequests, 1);
    bump(h.totalRequests, 1);
    fresh.requestTime = now;
    fresh.state = kSlotRequestWaiting;
  } else {
    fresh.requestTime = c.slots[r].requestTime;
    fresh.replyTime = now;
    fresh.state = kSlotReplyWaiting;
    c.slots[r].state = kSlotFree;
    bump(h.runningRequests, -1);
    bump(h.waitingReplies, 1);
  }
  fresh.session = session;
  fresh.dataBlock = place.block;
  fresh.dataLength = length;
  while (h.writeSlot != s) advanceWriteSlot(h);  // past skipped live slots
  advanceWriteSlot(h);
  if (length > 0) {
    std::memcpy(a.data + static_cast<size_t>(place.block) * kShmBlockSize, text, static_cast<size_t>(length));
  }
  if (place.wrapped) bump(h.dataWraps, 1);
  h.nextBlock = place.block + blocks;
  if (blocks == 0) h.nextBlock = place.block;
  c.slots[s] = fresh;
  *waiting = h.waitingRequests;
  return 0;
}

int32_t getRecord(const Areas& a, int32_t key, int32_t kind, const GetOutputs& out) {
  if (kind != kGetRead && kind != kGetTake && kind != kGetFetch && kind != kGetWithdraw && kind != kGetDiscard) {
    return -1;
  }
  if (kind == kGetRead && (key < 0 || key >= kShmSlotCount)) return -1;
  if (out.slotCopy == nullptr || out.length == nullptr || out.text == nullptr || out.session == nullptr ||
      out.slotIndex == nullptr || out.waiting == nullptr) {
    return -1;
  }
  ShmControl& ctl = *a.control;
  ShmHeader& h = ctl.header;
  int32_t c = -1;
  if (kind == kGetTake) {
    if (!headerSane(h)) return -1;
    if (h.stopRequests > 0) {  // a pending stop order wins over waiting requests
      --h.stopRequests;
      return kGetStopOrder;
    }
    if (takeSlotNone(h.takeSlot)) return kGetNothing;
    c = h.takeSlot;
    if (ctl.slots[c].state != kSlotRequestWaiting || !textSane(ctl.slots[c])) return -1;
    h.takeSlot = nextWaiting(ctl, c);
    bump(h.waitingRequests, -1);
    bump(h.runningRequests, 1);
    ctl.slots[c].state = kSlotRequestRunning;
  } else if (kind == kGetFetch || kind == kGetDiscard) {
    c = findOfSession(ctl, kSlotReplyWaiting, key);
    if (c < 0) return kGetNothing;
    if (!textSane(ctl.slots[c])) return -1;
    bump(h.waitingReplies, -1);
    bump(h.totalReplies, 1);
    if (kind == kGetDiscard) bump(h.discardedReplies, 1);
    ctl.slots[c].state = kSlotFree;
  } else if (kind == kGetWithdraw) {
    if (!headerSane(h)) return -1;
    c = findOfSession(ctl, kSlotRequestWaiting, key);
    if (c < 0) return kGetNothing;
    if (!textSane(ctl.slots[c])) return -1;
    // The slot is free from here on; a take walks past free slots, so only
    // a takeSlot naming this one must move on.
    if (h.takeSlot == c) h.takeSlot = nextWaiting(ctl, c);
    bump(h.waitingRequests, -1);
    bump(h.withdrawnRequests, 1);
    ctl.slots[c].state = kSlotFree;
  } else {
    c = key;
    if (!textSane(ctl.slots[c])) return -1;
  }

  const ShmSlot& slot = ctl.slots[c];
  const int32_t words[kShmSlotWords] = {slot.requestTime, slot.replyTime, slot.spare1, slot.dataBlock,
                                        slot.dataLength,  slot.spare2,    slot.state,  slot.session};
  std::memcpy(out.slotCopy, words, sizeof words);
  // The caller gets a zero-terminated text: up to the first zero byte.
  unsigned char* src = a.data + static_cast<size_t>(slot.dataBlock) * kShmBlockSize;
  const size_t len = static_cast<size_t>(slot.dataLength);
  // A free slot's blocks may still hold the text of a record that was
  // taken or fetched, or belong to a newer record by now: it shows none.
  const bool showText = kind != kGetRead || slot.state != kSlotFree;
  const void* zero = showText ? std::memchr(src, 0, len) : src;
  const size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - src) : len;
  std::memcpy(out.text, src, n);
  out.text[n] = '\0';
  // The one reader of a request (its worker) and of a reply (its session)
  // has its copy now: the queue keeps neither text for anyone else to read.
  // The slot words stay, so the record still shows where and how long it was.
  if (kind != kGetRead) std::memset(src, 0, len);
  *out.length = slot.dataLength;
  *out.session = slot.session;
  *out.slotIndex = c;
  *out.waiting = h.waitingRequests;
  return 0;
}

int32_t addToCounter(ShmControl* control, int32_t counter, int32_t amount) {
  if (amount < 0) return -1;
  int32_t& word = counter == kControlSpare ? control->header.spareControl : control->header.stopRequests;
  if (word > INT32_MAX - amount) return -1;
  word += amount;
  return 0;
}

}  // namespace zel::shmq
