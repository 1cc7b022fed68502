/*
 * Runs every queue operation in the same order: refuse bad arguments, fetch the current mapping,
 * pass the work to the function behind it. The local m keeps that mapping alive until the call
 * returns. Adds and gets ask for the data area as well; status and counters need only the control
 * area.
 */
#include "mapped_queue.h"

#include "plat_time.h"
#include "shm_areas.h"

namespace zel::shmq {

namespace {

bool getArgumentsValid(int32_t key, int32_t kind) {
  if (kind != kGetRead && kind != kGetTake && kind != kGetFetch && kind != kGetWithdraw && kind != kGetDiscard) {
    return false;
  }
  // Only a read uses the key as a slot index. A take ignores it, and for the other kinds it is a
  // session, where an unknown one simply finds no record.
  return kind != kGetRead || (key >= 0 && key < kShmSlotCount);
}

}  // namespace

int32_t mappedReadStatus(int32_t* status) {
  if (status == nullptr) return -1;
  auto m = QueueMapping::current(false);
  if (!m) return -1;
  const ShmHeader& h = m->control()->header;
  // Callers index by position, so the order here is fixed. Without the lock, words may stem from
  // different moments.
  const int32_t words[kShmStatusWords] = {h.writeSlot,      h.nextBlock,     h.waitingRequests, h.runningRequests,
                                          h.waitingReplies, h.takeSlot,      h.spareControl,    h.stopRequests,
                                          h.presetValue,    h.totalRequests, h.totalReplies,    h.spareCounter,
                                          h.slotWraps,      h.dataWraps};
  for (int i = 0; i < kShmStatusWords; ++i) status[i] = words[i];
  return 0;
}

int32_t mappedAdd(const char* text, int32_t length, int32_t kind, int32_t requestSlot, int32_t session,
                  int32_t* waiting) {
  if (!addArgumentsValid(text, length, kind, requestSlot, session) || waiting == nullptr) return -1;
  auto m = QueueMapping::current(true);
  if (!m) return -1;
  return addRecord(m->areas(), text, length, kind, requestSlot, session, plat::unixTime32(), waiting);
}

int32_t mappedGet(int32_t key, int32_t kind, const GetOutputs& out) {
  if (out.text == nullptr || !getArgumentsValid(key, kind)) return -1;
  auto m = QueueMapping::current(true);
  if (!m) return -1;
  return getRecord(m->areas(), key, kind, out);
}

int32_t mappedAddToCounter(int32_t counter, int32_t amount) {
  if (amount < 0) return -1;
  auto m = QueueMapping::current(false);
  if (!m) return -1;
  return addToCounter(m->control(), counter, amount);
}

}  // namespace zel::shmq
