// Exports of zelShmCom. The areas are mapped once per process and kept
// while their owner lives (shm_areas.h); every call works on the areas
// directly and copies a text straight into the caller's buffer, so
// concurrent calls in one process share no storage. It takes no lock itself
// (callers hold zelShmSem) and writes no log.
#include "zel_shmcom.h"

#include "plat_time.h"
#include "shm_areas.h"
#include "shm_queue.h"

using zel::shmq::QueueMapping;

ZEL_EXPORT int32_t zelCreateShmSpace(void) noexcept {
  return zel::exportGuard<int32_t>(-1, [] { return zel::shmq::createAreas() ? 0 : -1; });
}

ZEL_EXPORT int32_t zelShmReadStatus(int32_t* status) noexcept {
  return zel::exportGuard<int32_t>(-1, [&]() -> int32_t {
    if (status == nullptr) return -1;
    auto m = QueueMapping::current(false);
    if (!m) return -1;
    const zel::ShmHeader& h = m->control()->header;
    const int32_t words[zel::kShmStatusWords] = {
        h.writeSlot,    h.nextBlock,    h.waitingRequests, h.runningRequests, h.waitingReplies,
        h.takeSlot,     h.spareControl, h.stopRequests,    h.presetValue,     h.totalRequests,
        h.totalReplies, h.spareCounter, h.slotWraps,       h.dataWraps};
    for (int i = 0; i < zel::kShmStatusWords; ++i) status[i] = words[i];
    return 0;
  });
}

ZEL_EXPORT int32_t zelShmRecordAdd(const char* text, int32_t length, int32_t kind, int32_t requestSlot, int32_t session,
                                   int32_t* waiting) noexcept {
  return zel::exportGuard<int32_t>(-1, [&]() -> int32_t {
    if (!zel::shmq::addArgumentsValid(text, length, kind, requestSlot, session) || waiting == nullptr) {
      return -1;
    }
    auto m = QueueMapping::current(true);
    if (!m) return -1;
    return zel::shmq::addRecord(m->areas(), text, length, kind, requestSlot, session, plat::unixTime32(), waiting);
  });
}

ZEL_EXPORT int32_t zelShmRecordGet(int32_t key, int32_t kind, int32_t* slotCopy, int32_t* length, char** text,
                                   int32_t* session, int32_t* slotIndex, int32_t* waiting) noexcept {
  return zel::exportGuard<int32_t>(-1, [&]() -> int32_t {
    if (text == nullptr || *text == nullptr) return -1;
    if (kind != zel::kGetRead && kind != zel::kGetTake && kind != zel::kGetFetch && kind != zel::kGetWithdraw &&
        kind != zel::kGetDiscard) {
      return -1;
    }
    if (kind == zel::kGetRead && (key < 0 || key >= zel::kShmSlotCount)) return -1;
    auto m = QueueMapping::current(true);
    if (!m) return -1;
    const zel::shmq::GetOutputs out{slotCopy, length, *text, session, slotIndex, waiting};
    return zel::shmq::getRecord(m->areas(), key, kind, out);
  });
}

ZEL_EXPORT int32_t zelShmMultiControl(int32_t counter, int32_t amount) noexcept {
  return zel::exportGuard<int32_t>(-1, [&]() -> int32_t {
    if (amount < 0) return -1;
    auto m = QueueMapping::current(false);
    if (!m) return -1;
    return zel::shmq::addToCounter(m->control(), counter, amount);
  });
}
