// The worker's note in the dispatcher's area (zel_workerjobs.h): the
// request it holds between take and reply (written inside those same two
// holds of the queue lock, so the dispatcher can answer it should this
// process die), its pid, its counts, and the cancel flag zelEscort sets
// for a client that has gone. Without the area the worker still serves;
// only its requests are not answered should it die, and nobody can cancel
// its calls.
#ifndef ZEL_SERVERS_JOBSESSION_JOB_NOTE_H
#define ZEL_SERVERS_JOBSESSION_JOB_NOTE_H

#include <cstdint>

#include "plat_fd.h"
#include "plat_shm.h"
#include "zel_workerjobs.h"

namespace zel::jobsession {

class JobNote {
 public:
  explicit JobNote(int index) : index_(index) {}

  // Opens the area and claims the worker's entry (nothing held, no cancel).
  void open();
  // Lets zelEscort cancel the running call of a client that has gone: the
  // database library watches the cancel orders during a call.
  void watchCancels();

  // Under the queue lock, in the hold of the take and of the reply's add.
  void noteTaken(int32_t slot, int32_t session);
  void noteReleased();
  // The request's outcome, for the dispatcher's status file.
  void count(bool ok);

 private:
  static int cancelWanted(void* self);

  int index_;
  plat::SharedMemory area_;
  zel::WorkerJob* note_ = nullptr;
  plat::Fd cancelOrders_;
};

}  // namespace zel::jobsession

#endif
