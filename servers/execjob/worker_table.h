// The dispatcher's worker table.
//
// DESIGN. One mutex guards every entry (state, pid, since); nothing else is
// shared between the main thread, the pipe threads and the status publisher
// (the main thread only sets an entry's job event after choosing it). The
// mutex is never held while talking on a pipe or waiting on another object,
// and never together with another lock; the only waits under it are the
// choice's wait for a change of the table (chooseWaiting) and the
// publisher's wait for any change (waitChange), which release it while
// asleep. Every change that can make an entry choosable, or leave no entry
// that can serve, wakes the choice at once.
//
// States: an entry starts as starting (busy to the choice, yet counted as
// one that will serve) and becomes free once its pipe thread has a
// connected worker. Choosing turns free into busy; the pipe thread turns it
// free again after the exchange. A worker whose database session broke is
// reconnecting; one whose process ended (or never came up) is retired
// (down) until its replacement connects (revive). Neither is chosen, and a
// wake-up a retired entry was given goes on to another entry. When no entry
// is free, busy or starting, no worker can serve: the choice says so at
// once (kNoneAlive) instead of waiting.
#ifndef ZEL_SERVERS_EXECJOB_WORKER_TABLE_H
#define ZEL_SERVERS_EXECJOB_WORKER_TABLE_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "zel_objects.h"
#include "zel_workerstatus.h"

namespace zel::execjob {

enum class EntryState : char {
  kFree = '0',
  kBusy = '1',
  kStarting = 'S',
  kReconnecting = 'R',
  kRetired = '9',
};

enum class Choice { kChosen, kNoneFree, kNoneAlive };

class WorkerTable {
 public:
  // count: 1 to kWorkerMax entries, all starting until their workers connect.
  explicit WorkerTable(int count);

  int count() const { return count_; }
  // The lowest-numbered free entry becomes busy; its index goes to *index.
  Choice choose(int* index);
  // As choose(), but while some entry can serve and none is free it waits
  // for a change, at most guardMs; kNoneFree only when the guard ran out.
  Choice chooseWaiting(int* index, int guardMs);
  // Threads now inside chooseWaiting's wait (for tests).
  int sleepers();
  // Free again after an exchange. A retired entry stays retired.
  void markFree(int index);
  // The worker's database session broke; it is not chosen until markFree.
  void markReconnecting(int index);
  // Retires the entry. True when it was chosen (busy), i.e. it owes a wake-up.
  bool retire(int index);
  // A replacement worker has connected: the retired entry is free again.
  void revive(int index);
  // The process serving the entry (0: none).
  void setPid(int index, int pid);
  // Whether any entry is free, busy or starting.
  bool anyAlive();
  EntryState state(int index);

  // Status for the publisher: waits until the table changed since *version
  // (at most guardMs), then copies every entry and updates *version. False
  // when nothing changed within the guard.
  bool waitChange(uint64_t* version, int guardMs, zel::WorkerStatus* out);

 private:
  Choice chooseLocked(int* index);
  void setStateLocked(int index, EntryState s);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable published_;  // the publisher's wait
  std::array<EntryState, zel::kWorkerMax> states_;
  std::array<int, zel::kWorkerMax> pids_{};
  std::array<int64_t, zel::kWorkerMax> sinceMs_{};
  int count_;
  int sleepers_ = 0;
  uint64_t version_ = 0;
  bool publisherAsleep_ = false;
};

}  // namespace zel::execjob

#endif
