#include "shm_areas.h"

#include <list>
#include <mutex>

#include "plat_names.h"
#include "zel_objects.h"

namespace zel::shmq {

namespace {

std::mutex cacheMutex;
std::shared_ptr<const QueueMapping> cached;

}  // namespace

bool QueueMapping::open(std::string key) {
  key_ = std::move(key);
  if (!control_.open(kShmControlName, kShmControlSize, true)) return false;
  // Without the data area the control area alone still serves status reads
  // and counters, as it always has.
  (void)data_.open(kShmDataName, kShmDataSize);
  return true;
}

std::shared_ptr<const QueueMapping> QueueMapping::current(bool withData) {
  // The name carries the installation root: a process that switches roots
  // (tests) never works on another root's areas.
  std::string key = plat::scopedName(kShmControlName);
  std::shared_ptr<const QueueMapping> kept;
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    kept = cached;
  }
  if (kept && kept->key_ == key && (!withData || kept->data_.isOpen()) && kept->control_.ownerAlive()) {
    return kept;
  }
  auto fresh = std::make_shared<QueueMapping>();
  bool ok = fresh->open(std::move(key)) && (!withData || fresh->data_.isOpen());
  std::lock_guard<std::mutex> lock(cacheMutex);
  // A stale mapping goes either way; its memory stays until its last user ends.
  if (cached == kept) cached = ok ? fresh : nullptr;
  return ok ? fresh : nullptr;
}

Areas QueueMapping::areas() const {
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
