#include "worker_table.h"

namespace execjob {

WorkerTable::WorkerTable(int count) : count_(count) {
  states_.fill(EntryState::kRetired);
  for (int i = 0; i < count_; ++i) states_[i] = EntryState::kStarting;
}

Choice WorkerTable::choose(int* index) {
  std::lock_guard<std::mutex> lock(mutex_);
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (states_[index] != EntryState::kRetired) states_[index] = EntryState::kFree;
}

void WorkerTable::markBusy(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (states_[index] != EntryState::kRetired) states_[index] = EntryState::kBusy;
}

bool WorkerTable::retire(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool wasBusy = states_[index] == EntryState::kBusy;
  states_[index] = EntryState::kRetired;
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
