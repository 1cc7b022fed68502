// The two named areas of the queue: mapped afresh for every operation, and
// created once by the server that owns the queue.
#ifndef ZEL_SHM_AREAS_H
#define ZEL_SHM_AREAS_H

#include "plat_shm.h"
#include "shm_queue.h"

namespace zel::shmq {

// Both areas (or the control area alone) mapped for one operation; unmapped
// when it goes out of scope.
class MappedAreas {
 public:
  // Opens the control area, then (withData) the data area.
  bool open(bool withData);
  Areas areas() const;
  ShmControl* control() const { return static_cast<ShmControl*>(control_.data()); }

 private:
  plat::SharedMemory control_;
  plat::SharedMemory data_;
};

// Creates both areas, initialised, and keeps them open until the process
// ends. False when either cannot be created, also when a live owner already
// has them: an area in use is never cleared.
bool createAreas();

}  // namespace zel::shmq

#endif
