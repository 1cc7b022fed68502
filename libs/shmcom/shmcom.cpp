// Exports of zelShmCom: thin shims over the queue operations on the
// process's mapping (mapped_queue.h). The areas are mapped once per process
// and kept while their owner lives (shm_areas.h); every call works on the
// areas directly and copies a text straight into the caller's buffer, so
// concurrent calls in one process share no storage. It takes no lock itself
// (callers hold zelShmSem) and writes no log. C++ servers use the queue
// object (queue.h) of the static library instead.
#include "zel_shmcom.h"

#include "mapped_queue.h"
#include "shm_areas.h"

ZEL_EXPORT int32_t zelCreateShmSpace(void) noexcept {
  return zel::exportGuard<int32_t>(-1, [] { return zel::shmq::createAreas() ? 0 : -1; });
}

ZEL_EXPORT int32_t zelShmReadStatus(int32_t* status) noexcept {
  return zel::exportGuard<int32_t>(-1, [&] { return zel::shmq::mappedReadStatus(status); });
}

ZEL_EXPORT int32_t zelShmRecordAdd(const char* text, int32_t length, int32_t kind, int32_t requestSlot, int32_t session,
                                   int32_t* waiting) noexcept {
  return zel::exportGuard<int32_t>(
      -1, [&] { return zel::shmq::mappedAdd(text, length, kind, requestSlot, session, waiting); });
}

ZEL_EXPORT int32_t zelShmRecordGet(int32_t key, int32_t kind, int32_t* slotCopy, int32_t* length, char** text,
                                   int32_t* session, int32_t* slotIndex, int32_t* waiting) noexcept {
  return zel::exportGuard<int32_t>(-1, [&]() -> int32_t {
    if (text == nullptr) return -1;
    const zel::shmq::GetOutputs out{slotCopy, length, *text, session, slotIndex, waiting};
    return zel::shmq::mappedGet(key, kind, out);
  });
}

ZEL_EXPORT int32_t zelShmMultiControl(int32_t counter, int32_t amount) noexcept {
  return zel::exportGuard<int32_t>(-1, [&] { return zel::shmq::mappedAddToCounter(counter, amount); });
}
