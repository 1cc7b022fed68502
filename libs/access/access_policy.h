// The accounts a server serves, read once at start from the installation.
#ifndef ZEL_LIBS_ACCESS_ACCESS_POLICY_H
#define ZEL_LIBS_ACCESS_ACCESS_POLICY_H

#include "plat_ids.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plat_fd.h"
#include "zel_access.h"

namespace zel::access {

class Policy {
 public:
  // Reads the owner of `root` and its access settings file. A missing file
  // leaves only the installation's account and root; an account name that
  // does not exist is skipped (and named in `warnings`). False when the
  // root's owner cannot be read.
  bool load(const std::string& root, std::vector<std::string>* warnings = nullptr);
  // For tests and for callers that know the accounts already.
  void set(uid_t installation, std::vector<uid_t> clients, std::vector<uid_t> database);

  bool allows(uid_t account, Right right) const;
  // Root, the installation's account or an account of the settings file:
  // the system's own traffic. Any other account is a stranger.
  bool listed(uid_t account) const;
  // How many connections `account` may hold open on one port (0: no bound).
  int connectionBound(uid_t account) const;
  // The account that owns the listeners of this installation: a client
  // sends only to a listener of this account or of root.
  bool trustedServer(uid_t listenerOwner) const { return listenerOwner == 0 || listenerOwner == installation_; }
  uid_t installation() const { return installation_; }

 private:
  uid_t installation_ = 0;
  std::vector<uid_t> clients_;
  std::vector<uid_t> database_;
};

// Parses the settings text into account names by role; exposed for tests.
struct AccessNames {
  std::vector<std::string> clients;
  std::vector<std::string> database;
  std::vector<std::string> badLines;
};
AccessNames parseAccessText(std::string_view text);

// Asks who is at the other end of an accepted connection and whether that
// account may do `right`. `peer` receives the account (or -1 when unknown:
// an unknown peer is refused).
bool peerAllowed(const Policy& policy, const plat::Fd& conn, Right right, uid_t& peer);

// A line that a peer can cause once per connection is written the first
// time its key (account, port, kind of line) comes up in each interval;
// the rest of the interval only counts, and the count is handed out with
// the next occurrence after the interval, so a stranger who hammers a port
// cannot flood the log yet every occurrence is accounted for.
class RefusalLog {
 public:
  struct Due {
    bool line = false;           // write this occurrence's own line
    unsigned long unlogged = 0;  // occurrences of the interval before left unlogged
  };
  [[nodiscard]] static uint64_t keyOf(uid_t account, uint16_t port, unsigned kind = 0) {
    return (static_cast<uint64_t>(account) << 24) | (static_cast<uint64_t>(kind & 0xff) << 16) | port;
  }
  static uid_t accountOf(uint64_t key) { return static_cast<uid_t>(key >> 24); }
  static unsigned kindOf(uint64_t key) { return static_cast<unsigned>(key >> 16) & 0xff; }
  // `line`: the occurrence's own line, kept as the example of a count.
  [[nodiscard]] Due note(uint64_t key, int64_t nowSec, const char* line = nullptr);
  // True the first time an (account, port) pair comes up in each interval.
  bool shouldLog(uid_t account, uint16_t port, int64_t nowSec) { return note(keyOf(account, port), nowSec).line; }

  // Intervals that have ended with occurrences left unlogged are reported
  // (key, count, the last line counted) and closed, so a stranger who stops
  // still has its count written; entries with nothing to tell are dropped.
  using CountReport = std::function<void(uint64_t key, unsigned long unlogged, const std::string& like)>;
  void reportEnded(int64_t nowSec, const CountReport& report);

 private:
  struct Entry {
    uint64_t key;
    int64_t since;  // the start of its interval
    unsigned long unlogged;
    std::string like;
  };
  std::mutex lock_;
  std::vector<Entry> entries_;
};

}  // namespace zel::access

#endif
