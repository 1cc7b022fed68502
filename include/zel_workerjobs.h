// The dispatcher's record of the request each worker holds: a small shared
// area (zel::kWorkerJobsName) that zelExecJob creates and every
// zelJobSession of it writes its own entry of.
//
// Why: a worker that dies between taking a request and adding its reply
// would leave its client waiting for ever. The worker notes the slot and the
// session of a taken request in the same hold of zelShmSem as the take, and
// clears the note in the hold of the reply's add; the dispatcher, seeing the
// worker's end, answers a noted request "NG" under zelShmSem (never runs it
// again: the procedure may have done its work).
//
// served / failed are written by the worker alone (relaxed atomics) and read
// by the dispatcher for its status file; they outlive a worker's process.
#ifndef ZEL_INCLUDE_ZEL_WORKERJOBS_H
#define ZEL_INCLUDE_ZEL_WORKERJOBS_H

#include <atomic>
#include <cstdint>

#include "zel_objects.h"

namespace zel {

struct WorkerJob {
  int32_t taken;    // 1: a request is held (under zelShmSem), 0: none
  int32_t slot;     // its request slot
  int32_t session;  // its session number
  int32_t pid;      // the worker's process, written by the worker at its start
  // 1: the client of the held request has gone; zelEscort sets it under
  // zelShmSem while the note names that request, then signals `pid`
  // (plat::sendCallCancel); the worker clears it in the hold of each take,
  // so a set flag always means the request it holds now.
  std::atomic<int32_t> cancel;
  int32_t spare;
  std::atomic<uint64_t> served;  // requests answered with a result ("OK")
  std::atomic<uint64_t> failed;  // requests answered "NG"
};

struct WorkerJobs {
  WorkerJob workers[kWorkerMax];
};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "counters shared between processes");
static_assert(std::atomic<int32_t>::is_always_lock_free, "flag shared between processes");

}  // namespace zel

#endif
