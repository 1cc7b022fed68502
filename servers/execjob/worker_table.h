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
// States, and the events that move an entry between them (one table of
// transitions in worker_table.cpp; an event an entry's state does not allow
// leaves it as it is):
//
//   starting --connected--> free --chosen--> busy --woken--> woken
//   free/busy/woken/reconnecting/starting --freed--> free
//   any but retired --reconnecting--> reconnecting
//   any --ended--> retired --connected--> free
//
// An entry starts as starting (busy to the choice, yet counted as one that
// will serve) and becomes free once its pipe thread has a connected worker.
// Choosing turns free into busy, and the chooser marks it woken before it
// writes the wake-up, so the pipe thread knows that the pipe's next message
// is the answer; it turns the entry free again after the exchange. A worker
// whose database session broke is reconnecting; one whose process ended (or
// never came up) is retired (down) until its replacement connects. Neither
// is chosen, and a wake-up a retired entry was given (busy or woken) goes on
// to another entry; a chooser that marks a retired entry woken changes
// nothing, so no mark outlives the worker it was meant for. When no entry
// is free, busy, woken or starting, no worker can serve: the choice says so
// at once (kNoneAlive) instead of waiting.
//
// Each applied event stamps the entry's "since" when its state changes and
// tells the status publisher, except busy -> woken, which the status file
// does not show (both are busy there).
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
  kWoken = 'W',
  kStarting = 'S',
  kReconnecting = 'R',
  kRetired = '9',
};

enum class EntryEvent { kConnected, kChosen, kWoken, kFreed, kReconnecting, kEnded };

enum class Choice { kChosen, kNoneFree, kNoneAlive };

class WorkerTable {
 public:
  // count: 1 to kWorkerMax entries, all starting until their workers connect.
  explicit WorkerTable(int count);

  int count() const { return count_; }
  // The lowest-numbered free entry becomes busy; its index goes to *index.
  [[nodiscard]] Choice choose(int* index);
  // As choose(), but while some entry can serve and none is free it waits
  // for a change, at most guardMs; kNoneFree only when the guard ran out.
  [[nodiscard]] Choice chooseWaiting(int* index, int guardMs);
  // Threads now inside chooseWaiting's wait (for tests).
  [[nodiscard]] int sleepers();
  // The chooser is about to write the wake-up (busy -> woken).
  void markWoken(int index);
  // Whether the pipe's next message is the worker's answer to a wake-up.
  [[nodiscard]] bool awaitsAnswer(int index);
  // Free again after an exchange. A retired entry stays retired.
  void markFree(int index);
  // The worker's database session broke; it is not chosen until markFree.
  void markReconnecting(int index);
  // Retires the entry. True when it was chosen (busy or woken), i.e. it
  // owes a wake-up.
  bool retire(int index);
  // A worker (the first, or a replacement) has connected: free, also when
  // the entry was retired.
  void connected(int index);
  // The process serving the entry (0: none).
  void setPid(int index, int pid);
  // Whether any entry is free, busy, woken or starting.
  [[nodiscard]] bool anyAlive();
  [[nodiscard]] EntryState state(int index);

  // Status for the publisher: waits until the table changed since *version
  // (at most guardMs), then copies every entry and updates *version. False
  // when nothing changed within the guard.
  [[nodiscard]] bool waitChange(uint64_t* version, int guardMs, zel::WorkerStatus* out);

 private:
  Choice chooseLocked(int* index);
  // Applies `event` to the entry under mutex_: the state it had, nothing
  // when the event does not apply there.
  std::optional<EntryState> applyLocked(int index, EntryEvent event);
  // The same under the lock, then wakes the choosers its new state concerns.
  std::optional<EntryState> apply(int index, EntryEvent event);
  void tellPublisherLocked();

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
