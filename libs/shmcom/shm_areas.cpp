#include "shm_areas.h"

#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string_view>

#include "plat_fork.h"
#include "plat_names.h"
#include "plat_path.h"
#include "zel_objects.h"

namespace zel::shmq {

namespace {

std::mutex cacheMutex;
std::shared_ptr<const QueueMapping> cached;

// The scoped names of the areas this process created and keeps. A forked
// child inherits the list but not the ownership: a fork starts a new
// generation, and only entries of the current one count.
std::mutex ownedMutex;
std::list<std::string> ownedKeys;
std::atomic<unsigned> forkGeneration{0};
unsigned ownedGeneration = 0;

void afterFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

bool ownedHere(const std::string& key) {
  std::lock_guard<std::mutex> lock(ownedMutex);
  if (ownedGeneration != forkGeneration.load(std::memory_order_relaxed)) return false;
  for (const auto& k : ownedKeys)
    if (k == key) return true;
  return false;
}

// Read in place: the check runs at every queue call, and a root as long
// as most are would cost an allocation each time as a string.
std::string_view currentHome() { return plat::installRootView(); }

}  // namespace

bool QueueMapping::open(std::string home, std::string key) {
  home_ = std::move(home);
  key_ = std::move(key);
  generation_ = forkGeneration.load(std::memory_order_relaxed);
  owned_ = ownedHere(key_);
  if (!control_.open(kShmControlName, kShmControlSize, true)) return false;
  // Without the data area the control area alone still serves status reads
  // and counters, as it always has.
  (void)data_.open(kShmDataName, kShmDataSize);
  return true;
}

bool QueueMapping::ownerAlive() const {
  if (owned_ && generation_ == forkGeneration.load(std::memory_order_relaxed)) return true;
  return control_.ownerAlive();
}

std::shared_ptr<const QueueMapping> QueueMapping::current(bool withData) {
  // The names carry the installation root: a process that switches roots
  // (tests) never works on another root's areas. They also carry the key
  // of the owner's start, which changes only when a new owner starts, and
  // a new owner can only start once the old one has ended (it fails at its
  // port first); so while the kept mapping's owner lives, its names are
  // still the current ones and need not be built again (a stat of the key
  // file each time).
  const std::string_view home = currentHome();
  std::shared_ptr<const QueueMapping> kept;
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    kept = cached;
  }
  if (kept && kept->home_ == home && (!withData || kept->data_.isOpen()) && kept->ownerAlive()) {
    return kept;
  }
  auto fresh = std::make_shared<QueueMapping>();
  bool ok = fresh->open(std::string(home), plat::scopedName(kShmControlName)) && (!withData || fresh->data_.isOpen());
  std::lock_guard<std::mutex> lock(cacheMutex);
  // A stale mapping goes either way; its memory stays until its last user ends.
  if (cached == kept) cached = ok ? fresh : nullptr;
  return ok ? fresh : nullptr;
}

Areas QueueMapping::areas() const { return Areas{control(), static_cast<unsigned char*>(data_.data())}; }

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
  std::string key = plat::scopedName(kShmControlName);
  {
    std::lock_guard<std::mutex> lock(mu);
    owned.push_back(std::move(fresh));
  }
  static std::once_flag forkHook;
  std::call_once(forkHook, [] { plat::atForkChild(afterFork); });
  std::lock_guard<std::mutex> lock(ownedMutex);
  if (ownedGeneration != forkGeneration.load(std::memory_order_relaxed)) {
    ownedKeys.clear();  // a forked child's inherited list
    ownedGeneration = forkGeneration.load(std::memory_order_relaxed);
  }
  ownedKeys.push_back(std::move(key));
  // A mapping kept from before is not known as ours: the next call opens
  // the names again and finds them owned here.
  std::lock_guard<std::mutex> cacheLock(cacheMutex);
  cached = nullptr;
  return true;
}

}  // namespace zel::shmq
