/*
 * Keeps this worker's entry in shared memory, picked by index_, and checks its cancel flag during
 * database calls. Call open first: while note_ is null, the other public methods do nothing.
 */
#include "job_note.h"

#include <cerrno>

#include "plat_poll.h"
#include "plat_procinfo.h"
#include "worker_log.h"
#include "zel_ocicom.h"

namespace zel::jobsession {

void JobNote::open() {
  if (!area_.open(zel::kWorkerJobsName, sizeof(zel::WorkerJobs))) {
    kLog(logtext::kWorkerNotesOpenNG, errno, zel::kWorkerJobsName, index_);
    return;
  }
  note_ = &static_cast<zel::WorkerJobs*>(area_.data())->workers[index_];
  note_->taken = 0;
  note_->cancel.store(0);
  note_->pid = plat::currentPid();
}

void JobNote::watchCancels() {
  if (note_ == nullptr) return;  // nobody can ask
  if (!plat::callCancelDescriptor(cancelOrders_)) {
    kLog(logtext::kCancelWatchNG, errno, index_);
    return;
  }
  ocidb_setCancelWatch(cancelOrders_.get(), &JobNote::cancelWanted, this);
}

int JobNote::cancelWanted(void* self) {
  auto* n = static_cast<JobNote*>(self);
  // The order is consumed before the flag is read, so a flag set in between is still seen.
  plat::consumeCallCancel(n->cancelOrders_);
  if (n->note_->cancel.load() == 0) return 0;
  kLog(logtext::kCallCancelled, n->index_, n->note_->session);
  return 1;
}

void JobNote::noteTaken(int32_t slot, int32_t session) {
  if (note_ == nullptr) return;
  // A cancel left over from the previous request must not stop this one.
  note_->cancel.store(0);
  note_->slot = slot;
  note_->session = session;
  note_->taken = 1;
}

void JobNote::noteReleased() {
  if (note_ != nullptr) note_->taken = 0;
}

void JobNote::count(bool ok) {
  // Relaxed order is enough: each addition is atomic and no other data is published through the
  // counters.
  if (note_ != nullptr) (ok ? note_->served : note_->failed).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zel::jobsession
