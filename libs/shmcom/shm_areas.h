// The two named areas of the queue: created once by the server that owns the
// queue, and mapped once per process by everyone who works on it.
//
// DESIGN. A process keeps one mapping of both areas (the current one) and
// hands it out to every call; a call holds its own reference, so a mapping
// that another thread replaces meanwhile stays valid until that call ends.
// Before each use the owner's lock is probed (one fcntl; none in the owner
// itself, whose areas live as long as it does): when the server that owns
// the areas has ended, or a new server has created new areas under the same
// names, the old mapping is stale and is replaced by a fresh open of the
// names, or the call fails as if the areas were missing. The cache lock
// guards only the reference, never a queue operation (callers hold
// zelShmSem for those).
#ifndef ZEL_LIBS_SHMCOM_SHM_AREAS_H
#define ZEL_LIBS_SHMCOM_SHM_AREAS_H

#include <memory>
#include <string>

#include "plat_shm.h"
#include "shm_queue.h"

namespace zel::shmq {

// Both areas of one owner, mapped until the last user lets go.
class QueueMapping {
 public:
  // The mapping to use now: the kept one while its owner lives and its
  // installation root is the current one, else a fresh one. withData: the
  // call needs the data area too. nullptr when the areas are missing.
  static std::shared_ptr<const QueueMapping> current(bool withData);

  Areas areas() const;
  ShmControl* control() const { return static_cast<ShmControl*>(control_.data()); }

 private:
  bool open(std::string home, std::string key);
  bool ownerAlive() const;

  std::string home_;         // ZEL_HOME when the names were built
  std::string key_;          // the scoped name of the control area
  bool owned_ = false;       // this process created the areas (and so keeps them alive)
  unsigned generation_ = 0;  // fork generation of owned_
  plat::SharedMemory control_;
  plat::SharedMemory data_;
};

// Creates both areas, initialised, and keeps them open until the process
// ends. False when either cannot be created, also when a live owner already
// has them: an area in use is never cleared.
bool createAreas();

}  // namespace zel::shmq

#endif
