#include "shm_areas.h"

#include <list>
#include <mutex>

#include "zel_objects.h"

namespace zel::shmq {

bool MappedAreas::open(bool withData) {
  if (!control_.open(kShmControlName, kShmControlSize)) return false;
  if (withData && !data_.open(kShmDataName, kShmDataSize)) {
    control_.close();
    return false;
  }
  return true;
}

Areas MappedAreas::areas() const {
  return Areas{control(), static_cast<unsigned char*>(data_.data())};
}

namespace {

void initControlArea(void* base, void*) { initControl(static_cast<ShmControl*>(base)); }

struct OwnedAreas {
  plat::SharedMemory control;
  plat::SharedMemory data;
};

}  // namespace

bool createAreas() {
  // Held until exit, when their destructors remove the names. A list, since
  // one process may own queues of several installation roots (tests).
  static std::mutex mu;
  static std::list<OwnedAreas> owned;
  OwnedAreas fresh;
  // The control area is initialised before its name becomes visible.
  if (!fresh.control.create(kShmControlName, kShmControlSize, initControlArea, nullptr)) {
    return false;
  }
  if (!fresh.data.create(kShmDataName, kShmDataSize)) return false;  // control name goes too
  std::lock_guard<std::mutex> lock(mu);
  owned.push_back(std::move(fresh));
  return true;
}

}  // namespace zel::shmq
