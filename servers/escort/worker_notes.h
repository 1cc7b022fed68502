// zelEscort's side of the dispatcher's notes of held requests
// (zel_workerjobs.h): asking the worker that runs a departed client's
// request to cancel its call.
#ifndef ZEL_SERVERS_ESCORT_WORKER_NOTES_H
#define ZEL_SERVERS_ESCORT_WORKER_NOTES_H

#include <mutex>

#include "plat_shm.h"

namespace zel::escort {

class WorkerNotes {
 public:
  // Under zelShmSem: marks the note of the worker that holds the request
  // of `session` for cancelling and gives its process in *pid. False when no
  // worker holds it (not taken, answered already) or the notes cannot be
  // opened (the dispatcher has not made them yet).
  [[nodiscard]] bool markCancel(int session, int* pid);

 private:
  [[nodiscard]] bool openOnce();

  std::mutex lock_;  // the first open, by whichever session comes first
  plat::SharedMemory area_;
  bool open_ = false;
};

}  // namespace zel::escort

#endif
