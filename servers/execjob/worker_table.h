// The dispatcher's worker table.
//
// DESIGN. One mutex guards every entry state; nothing else is shared between
// the main thread and the pipe threads (the main thread only sets an entry's
// job event after choosing it). The mutex is never held while sleeping,
// waiting on an event or talking on a pipe, and never together with another
// lock.
//
// States: an entry starts as starting (busy to the choice) and becomes free
// only once its pipe thread has a connected worker. Choosing turns free into busy; the pipe thread turns it
// free again after the exchange. An entry whose worker has ended (or never
// came up) is retired: it is never chosen again, and a wake-up it was given
// goes on to another entry.
#ifndef WORKER_TABLE_H
#define WORKER_TABLE_H

#include <array>
#include <mutex>

#include "zel_objects.h"

namespace execjob {

enum class EntryState : char { kFree = '0', kBusy = '1', kStarting = 'S', kRetired = '9' };

enum class Choice { kChosen, kNoneFree, kNoneAlive };

class WorkerTable {
 public:
  // count: 1 to kWorkerMax entries, all starting until their workers connect.
  explicit WorkerTable(int count);

  int count() const { return count_; }
  // The lowest-numbered free entry becomes busy; its index goes to *index.
  Choice choose(int* index);
  void markFree(int index);
  void markBusy(int index);
  // Retires the entry. True when it was chosen (busy), i.e. it owes a wake-up.
  bool retire(int index);
  // Whether any entry is not retired.
  bool anyAlive();
  EntryState state(int index);

 private:
  std::mutex mutex_;
  std::array<EntryState, zel::kWorkerMax> states_;
  int count_;
};

}  // namespace execjob

#endif
