#include "worker_table.h"

#include <chrono>

namespace zel::execjob {

namespace {

int64_t epochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

zel::WorkerState published(EntryState s) {
  switch (s) {
    case EntryState::kFree:
      return zel::WorkerState::kIdle;
    case EntryState::kBusy:
      return zel::WorkerState::kBusy;
    case EntryState::kReconnecting:
      return zel::WorkerState::kReconnecting;
    case EntryState::kStarting:
    case EntryState::kRetired:
      break;
  }
  return zel::WorkerState::kDown;
}

}  // namespace

WorkerTable::WorkerTable(int count) : count_(count) {
  states_.fill(EntryState::kRetired);
  const int64_t now = epochMs();
  for (int i = 0; i < count_; ++i) {
    states_[i] = EntryState::kStarting;
    sinceMs_[i] = now;
  }
}

// Under mutex_. The publisher is woken only when it sleeps: one flag test
// on the request path, one wake-up per write of the file at most.
void WorkerTable::setStateLocked(int index, EntryState s) {
  if (states_[index] != s) {
    states_[index] = s;
    sinceMs_[index] = epochMs();
  }
  ++version_;
  if (publisherAsleep_) {
    publisherAsleep_ = false;
    published_.notify_one();
  }
}

Choice WorkerTable::choose(int* index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return chooseLocked(index);
}

Choice WorkerTable::chooseWaiting(int* index, int guardMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  for (;;) {
    Choice c = chooseLocked(index);
    if (c != Choice::kNoneFree) return c;
    ++sleepers_;
    std::cv_status s = changed_.wait_until(lock, deadline);
    --sleepers_;
    if (s == std::cv_status::timeout) {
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
      setStateLocked(i, EntryState::kBusy);
      *index = i;
      return Choice::kChosen;
    }
    if (states_[i] == EntryState::kBusy || states_[i] == EntryState::kStarting) alive = true;
  }
  return alive ? Choice::kNoneFree : Choice::kNoneAlive;
}

void WorkerTable::markFree(int index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (states_[index] == EntryState::kRetired) return;
    setStateLocked(index, EntryState::kFree);
  }
  changed_.notify_one();
}

void WorkerTable::markReconnecting(int index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (states_[index] == EntryState::kRetired) return;
    setStateLocked(index, EntryState::kReconnecting);
  }
  changed_.notify_all();  // a chooser may now find no entry that can serve
}

bool WorkerTable::retire(int index) {
  bool wasBusy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wasBusy = states_[index] == EntryState::kBusy;
    setStateLocked(index, EntryState::kRetired);
  }
  changed_.notify_all();  // a chooser may now find no live entry at all
  return wasBusy;
}

void WorkerTable::revive(int index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    setStateLocked(index, EntryState::kFree);
  }
  changed_.notify_one();
}

void WorkerTable::setPid(int index, int pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  pids_[index] = pid;
  ++version_;
  if (publisherAsleep_) {
    publisherAsleep_ = false;
    published_.notify_one();
  }
}

bool WorkerTable::anyAlive() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i) {
    EntryState s = states_[i];
    if (s == EntryState::kFree || s == EntryState::kBusy || s == EntryState::kStarting) return true;
  }
  return false;
}

EntryState WorkerTable::state(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_[index];
}

bool WorkerTable::waitChange(uint64_t* version, int guardMs, zel::WorkerStatus* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (version_ == *version) {
    publisherAsleep_ = true;
    published_.wait_for(lock, std::chrono::milliseconds(guardMs), [&] { return version_ != *version; });
    publisherAsleep_ = false;
    if (version_ == *version) return false;
  }
  *version = version_;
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
