/*
 * Keeps the state, process id and time of last change of each worker entry, hands free entries to
 * choosers and copies the table out for the status publisher. After construction, states change
 * only in applyLocked, which asks next() whether the event applies. Threads reporting an event go
 * through apply, which locks and then wakes choosers, while chooseLocked calls applyLocked
 * directly because its caller already holds mutex_. version_ rises with each published change, and
 * waitChange compares it with the caller's last value to see whether there is anything to copy.
 */
#include "worker_table.h"

#include <chrono>
#include <optional>

namespace zel::execjob {

namespace {

// Wall-clock time, used only for the "since" stamps; the timed waits do not depend on it.
int64_t epochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

zel::WorkerState published(EntryState s) {
  switch (s) {
    case EntryState::kFree:
      return zel::WorkerState::kIdle;
    case EntryState::kBusy:
    case EntryState::kWoken:
      return zel::WorkerState::kBusy;
    case EntryState::kReconnecting:
      return zel::WorkerState::kReconnecting;
    // A starting entry is shown as down until its worker connects, although the choice already
    // counts it as able to serve.
    case EntryState::kStarting:
    case EntryState::kRetired:
      break;
  }
  return zel::WorkerState::kDown;
}

// The one table of transitions: where `event` takes an entry in state
// `from`; nothing when the event does not apply there (a retired entry
// ignores a late free or reconnection, only a free one is chosen, only a
// busy one woken).
std::optional<EntryState> next(EntryState from, EntryEvent event) {
  switch (event) {
    case EntryEvent::kConnected:
      // Accepted from any state, and the only event that brings a retired entry back.
      return EntryState::kFree;
    case EntryEvent::kChosen:
      if (from == EntryState::kFree) return EntryState::kBusy;
      break;
    case EntryEvent::kWoken:
      if (from == EntryState::kBusy) return EntryState::kWoken;
      break;
    case EntryEvent::kFreed:
      if (from != EntryState::kRetired) return EntryState::kFree;
      break;
    case EntryEvent::kReconnecting:
      if (from != EntryState::kRetired) return EntryState::kReconnecting;
      break;
    case EntryEvent::kEnded:
      return EntryState::kRetired;
  }
  return std::nullopt;
}

bool canServe(EntryState s) {
  return s == EntryState::kFree || s == EntryState::kBusy || s == EntryState::kWoken || s == EntryState::kStarting;
}

}  // namespace

WorkerTable::WorkerTable(int count) : count_(count) {
  // Slots from count_ upwards stay retired; the loops stop at count_ and never reach them.
  states_.fill(EntryState::kRetired);
  const int64_t now = epochMs();
  for (int i = 0; i < count_; ++i) {
    states_[i] = EntryState::kStarting;
    sinceMs_[i] = now;
  }
}

// Under mutex_. The publisher is woken only when it sleeps: one flag test
// on the request path, one wake-up per write of the file at most.
void WorkerTable::tellPublisherLocked() {
  ++version_;
  if (publisherAsleep_) {
    // Cleared here and not by the woken publisher, so further changes made before it gets the
    // mutex send no second notification.
    publisherAsleep_ = false;
    published_.notify_one();
  }
}

std::optional<EntryState> WorkerTable::applyLocked(int index, EntryEvent event) {
  const EntryState from = states_[index];
  const std::optional<EntryState> to = next(from, event);
  if (!to) return std::nullopt;
  states_[index] = *to;
  // Woken is busy to everyone but the pipe thread: nothing to publish.
  if (event == EntryEvent::kWoken) return from;
  // An event that leaves the state as it was, such as connected on a free entry, keeps the old
  // stamp but still raises version_.
  if (*to != from) sinceMs_[index] = epochMs();
  tellPublisherLocked();
  return from;
}

std::optional<EntryState> WorkerTable::apply(int index, EntryEvent event) {
  std::optional<EntryState> from;
  EntryState to;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    from = applyLocked(index, event);
    if (!from) return std::nullopt;
    // Copied under the lock, since another thread may move the entry on as soon as it is released.
    to = states_[index];
  }
  // A free entry serves one chooser; an entry that can no longer serve may
  // leave every chooser with no entry that can (kNoneAlive).
  if (to == EntryState::kFree) {
    changed_.notify_one();
  } else if (!canServe(to)) {
    // This covers reconnecting as well as retired. With only one chooser woken, the others would
    // sleep on to their deadline even if nothing can serve.
    changed_.notify_all();
  }
  return from;
}

Choice WorkerTable::choose(int* index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return chooseLocked(index);
}

Choice WorkerTable::chooseWaiting(int* index, int guardMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Fixed once, so a wake-up that finds no free entry does not extend the wait: with guardMs 500,
  // one at 200 ms leaves 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  for (;;) {
    Choice c = chooseLocked(index);
    if (c != Choice::kNoneFree) return c;
    ++sleepers_;
    std::cv_status s = changed_.wait_until(lock, deadline);
    --sleepers_;
    if (s == std::cv_status::timeout) {
      // An entry may have become free while this thread was getting the mutex back after the
      // timeout, so it looks once more.
      c = chooseLocked(index);
      return c;
    }
  }
}

int WorkerTable::sleepers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

Choice WorkerTable::chooseLocked(int* index) {
  bool alive = false;
  for (int i = 0; i < count_; ++i) {
    if (states_[i] == EntryState::kFree) {
      // Finding and marking happen under one lock, so two choosers cannot get the same entry.
      applyLocked(i, EntryEvent::kChosen);
      *index = i;
      return Choice::kChosen;
    }
    if (canServe(states_[i])) alive = true;
  }
  return alive ? Choice::kNoneFree : Choice::kNoneAlive;
}

void WorkerTable::markWoken(int index) { apply(index, EntryEvent::kWoken); }

bool WorkerTable::awaitsAnswer(int index) { return state(index) == EntryState::kWoken; }

void WorkerTable::markFree(int index) { apply(index, EntryEvent::kFreed); }

void WorkerTable::markReconnecting(int index) { apply(index, EntryEvent::kReconnecting); }

bool WorkerTable::retire(int index) {
  const std::optional<EntryState> from = apply(index, EntryEvent::kEnded);
  // A second retire finds the entry already retired and returns false, so the owed wake-up is
  // reported once.
  return from == EntryState::kBusy || from == EntryState::kWoken;
}

void WorkerTable::connected(int index) { apply(index, EntryEvent::kConnected); }

void WorkerTable::setPid(int index, int pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  pids_[index] = pid;
  tellPublisherLocked();
}

bool WorkerTable::anyAlive() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i) {
    if (canServe(states_[i])) return true;
  }
  return false;
}

EntryState WorkerTable::state(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_[index];
}

bool WorkerTable::waitChange(uint64_t* version, int guardMs, zel::WorkerStatus* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A change made between two calls is seen here, without sleeping.
  if (version_ == *version) {
    publisherAsleep_ = true;
    published_.wait_for(lock, std::chrono::milliseconds(guardMs), [&] { return version_ != *version; });
    publisherAsleep_ = false;
    if (version_ == *version) return false;
  }
  *version = version_;
  // Copied under the same lock as the version, so both describe one moment; out needs room for
  // count_ entries.
  for (int i = 0; i < count_; ++i) {
    zel::WorkerStatus& w = out[i];
    w.index = i;
    w.pid = pids_[i];
    w.state = published(states_[i]);
    w.sinceMs = sinceMs_[i];
  }
  return true;
}

}  // namespace zel::execjob
