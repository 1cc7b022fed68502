// The dispatcher's worker table.
//
// DESIGN. One mutex guards every entry (state, pid, since); nothing else is
// shared between the main thread, the pipe threads and the status publisher.
// The mutex is never held while talking on a pipe or waiting on another
// object, and never together with another lock; the only waits under it are
// the main thread's wait for no entry being able to serve (waitNoneAlive)
// and the publisher's wait for any change (waitChange), which release it
// while asleep.
//
// The workers take their requests themselves (each waits on zelJobSem), so
// the table chooses nobody: it records what the pipe threads and the
// publisher see. States, and the events that move an entry between them
// (one table of transitions in worker_table.cpp; an event an entry's state
// does not allow leaves it as it is):
//
//   starting --connected--> free --took--> busy --released--> free
//   free/busy/reconnecting/starting --freed--> free
//   any but retired --reconnecting--> reconnecting
//   any --ended--> retired --connected--> free
//
// An entry starts as starting (counted as one that will serve) and becomes
// free once its pipe thread has a connected worker. Busy and free are what
// the publisher reads in the worker's note (it holds a request or not). A
// worker whose database session broke is reconnecting (it does not wait on
// zelJobSem then); one whose process ended (or never came up) is retired
// (down) until its replacement connects. When no entry is free, busy or
// starting, no worker can serve: waitNoneAlive says so at once, and the
// main thread answers the waiting requests itself.
//
// Each applied event stamps the entry's "since" when its state changes and
// tells the status publisher.
#ifndef ZEL_SERVERS_EXECJOB_WORKER_TABLE_H
#define ZEL_SERVERS_EXECJOB_WORKER_TABLE_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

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

enum class EntryEvent { kConnected, kTook, kReleased, kFreed, kReconnecting, kEnded };

class WorkerTable {
 public:
  // count: 1 to kWorkerMax entries, all starting until their workers connect.
  explicit WorkerTable(int count);

  int count() const { return count_; }
  // What the worker's note says: it holds a request (free -> busy) or not
  // (busy -> free). Other states are left as they are.
  void observeHolding(int index, bool holding);
  // Free again after a reconnection. A retired entry stays retired.
  void markFree(int index);
  // The worker's database session broke; it serves nothing until markFree.
  void markReconnecting(int index);
  void retire(int index);
  // A worker (the first, or a replacement) has connected: free, also when
  // the entry was retired.
  void connected(int index);
  // The process serving the entry (0: none).
  void setPid(int index, int pid);
  // Whether any entry is free, busy or starting.
  [[nodiscard]] bool anyAlive();
  // Waits at most guardMs while some entry can serve; true once none can.
  [[nodiscard]] bool waitNoneAlive(int guardMs);
  [[nodiscard]] EntryState state(int index);

  // Status for the publisher: waits until the table changed since *version
  // (at most guardMs), then copies every entry and updates *version. False
  // when nothing changed within the guard.
  [[nodiscard]] bool waitChange(uint64_t* version, int guardMs, zel::WorkerStatus* out);

 private:
  // Applies `event` to the entry under mutex_: the state it had, nothing
  // when the event does not apply there.
  std::optional<EntryState> applyLocked(int index, EntryEvent event);
  // The same under the lock, then wakes the main thread when no entry can
  // serve any more.
  std::optional<EntryState> apply(int index, EntryEvent event);
  bool anyAliveLocked() const;
  void tellPublisherLocked();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable published_;  // the publisher's wait
  std::array<EntryState, zel::kWorkerMax> states_;
  std::array<int, zel::kWorkerMax> pids_{};
  std::array<int64_t, zel::kWorkerMax> sinceMs_{};
  int count_;
  uint64_t version_ = 0;
  bool publisherAsleep_ = false;
};

}  // namespace zel::execjob

#endif
