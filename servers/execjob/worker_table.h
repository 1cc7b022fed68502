// The dispatcher's worker table.
//
// DESIGN. One mutex guards every entry state; nothing else is shared between
// the main thread and the pipe threads (the main thread only sets an entry's
// job event after choosing it). The mutex is never held while talking on a
// pipe or waiting on another object, and never together with another lock;
// the only wait under it is the choice's wait for a change of the table
// (chooseWaiting), which releases it while asleep. Every change that can
// make an entry choosable, or the table dead, wakes that wait at once.
//
// States: an entry starts as starting (busy to the choice) and becomes free
// only once its pipe thread has a connected worker. Choosing turns free into busy; the pipe thread turns it
// free again after the exchange. An entry whose worker has ended (or never
// came up) is retired: it is never chosen again, and a wake-up it was given
// goes on to another entry.
#ifndef WORKER_TABLE_H
#define WORKER_TABLE_H

#include <array>
#include <condition_variable>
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
  // As choose(), but while entries live and none is free it waits for one
  // to become free (or the last to retire), at most guardMs; kNoneFree only
  // when the guard ran out.
  Choice chooseWaiting(int* index, int guardMs);
  // Threads now inside chooseWaiting's wait (for tests).
  int sleepers();
  void markFree(int index);
  void markBusy(int index);
  // Retires the entry. True when it was chosen (busy), i.e. it owes a wake-up.
  bool retire(int index);
  // Whether any entry is not retired.
  bool anyAlive();
  EntryState state(int index);

 private:
  Choice chooseLocked(int* index);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<EntryState, zel::kWorkerMax> states_;
  int count_;
  int sleepers_ = 0;
};

}  // namespace execjob

#endif
