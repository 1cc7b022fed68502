// How many connections each account holds open on one port, so that one
// account cannot take every place of a server: a place is taken at the
// accept and given back when the connection closes (Place, move-only).
// Thread-safe: zelGetCsvFile's senders and zelEscort's sessions close their
// connections on threads of their own.
#ifndef ZEL_LIBS_ACCESS_CONNECTION_COUNTS_H
#define ZEL_LIBS_ACCESS_CONNECTION_COUNTS_H

#include "plat_ids.h"

#include <mutex>
#include <unordered_map>

namespace zel::access {

class ConnectionCounts;

// One account's connection place; given back when it goes.
class Place {
 public:
  Place() = default;
  Place(Place&& other) noexcept;
  Place& operator=(Place&& other) noexcept;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() { giveBack(); }

  explicit operator bool() const { return counts_ != nullptr; }
  void giveBack();

 private:
  friend class ConnectionCounts;
  Place(ConnectionCounts* counts, uid_t account) : counts_(counts), account_(account) {}

  ConnectionCounts* counts_ = nullptr;
  uid_t account_ = static_cast<uid_t>(-1);
};

class ConnectionCounts {
 public:
  // A place for one more connection of `account`, or an empty Place when it
  // holds `bound` already (a bound of 0 or less: no bound).
  [[nodiscard]] Place take(uid_t account, int bound);
  [[nodiscard]] int held(uid_t account) const;

 private:
  friend class Place;
  void giveBack(uid_t account);

  mutable std::mutex lock_;
  std::unordered_map<uid_t, int> held_;
};

}  // namespace zel::access

#endif
