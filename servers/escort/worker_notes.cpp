/*
 * Flags a session's request for cancelling in the shared notes, opened on first use.
 */
#include "worker_notes.h"

#include "zel_objects.h"
#include "zel_workerjobs.h"

namespace zel::escort {

bool WorkerNotes::openOnce() {
  std::lock_guard<std::mutex> guard(lock_);
  // A failed open is retried by the next call.
  if (!open_) open_ = area_.open(zel::kWorkerJobsName, sizeof(zel::WorkerJobs));
  return open_;
}

bool WorkerNotes::markCancel(int session, int* pid) {
  if (!openOnce()) return false;
  auto* jobs = static_cast<zel::WorkerJobs*>(area_.data());
  for (zel::WorkerJob& note : jobs->workers) {
    // A note no longer taken may still name a session.
    if (note.taken == 1 && note.session == session) {
      note.cancel.store(1);
      *pid = note.pid;
      return true;
    }
  }
  return false;
}

}  // namespace zel::escort
