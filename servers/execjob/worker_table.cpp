#include "worker_table.h"

#include <chrono>

namespace execjob {

WorkerTable::WorkerTable(int count) : count_(count) {
  states_.fill(EntryState::kRetired);
  for (int i = 0; i < count_; ++i) states_[i] = EntryState::kStarting;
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
      states_[i] = EntryState::kBusy;
      *index = i;
      return Choice::kChosen;
    }
    if (states_[i] != EntryState::kRetired) alive = true;
  }
  return alive ? Choice::kNoneFree : Choice::kNoneAlive;
}

void WorkerTable::markFree(int index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (states_[index] == EntryState::kRetired) return;
    states_[index] = EntryState::kFree;
  }
  changed_.notify_one();
}

void WorkerTable::markBusy(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (states_[index] != EntryState::kRetired) states_[index] = EntryState::kBusy;
}

bool WorkerTable::retire(int index) {
  bool wasBusy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wasBusy = states_[index] == EntryState::kBusy;
    states_[index] = EntryState::kRetired;
  }
  changed_.notify_all();  // a chooser may now find no live entry at all
  return wasBusy;
}

bool WorkerTable::anyAlive() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i) {
    if (states_[i] != EntryState::kRetired) return true;
  }
  return false;
}

EntryState WorkerTable::state(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_[index];
}

}  // namespace execjob
