// The places accounts hold on a port (connection_counts.h).
#include "connection_counts.h"

#include <utility>

namespace zel::access {

Place::Place(Place&& other) noexcept : counts_(std::exchange(other.counts_, nullptr)), account_(other.account_) {}

Place& Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    giveBack();
    counts_ = std::exchange(other.counts_, nullptr);
    account_ = other.account_;
  }
  return *this;
}

void Place::giveBack() {
  if (counts_ != nullptr) std::exchange(counts_, nullptr)->giveBack(account_);
}

Place ConnectionCounts::take(uid_t account, int bound) {
  std::lock_guard<std::mutex> hold(lock_);
  int& n = held_[account];
  if (bound > 0 && n >= bound) return Place{};
  ++n;
  return Place(this, account);
}

int ConnectionCounts::held(uid_t account) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = held_.find(account);
  return it == held_.end() ? 0 : it->second;
}

// An account that holds nothing is forgotten, so the table stays as small
// as the set of accounts connected right now.
void ConnectionCounts::giveBack(uid_t account) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = held_.find(account);
  if (it == held_.end()) return;
  if (--it->second <= 0) held_.erase(it);
}

}  // namespace zel::access
