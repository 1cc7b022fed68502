// The one admission step of every server: who is at the other end of an
// accepted connection, whether that account may use the command, and the
// refusal line. zelEscort, the log receivers and zelGetCsvFile all decide
// and log through this, so a new refusal rule or a change to how refusals
// are logged is made here once.
//
// The account is looked up once, right after the accept, while the client
// is surely connected (identify); enter() then counts the connection
// against the account's bound on this port (connection_counts.h). A refused
// connection is closed without an answer by the caller; the line goes out
// at most once per account, port and minute (RefusalLog), followed by the
// count of the refusals the minute left unlogged, through the caller's own
// log writer. A stranger's other per-connection lines (an early close, a
// bad header) are counted the same way (connectionLine).
#ifndef ZEL_LIBS_ACCESS_ADMISSION_H
#define ZEL_LIBS_ACCESS_ADMISSION_H

#include "plat_ids.h"

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "access_policy.h"
#include "connection_counts.h"
#include "plat_fd.h"
#include "zel_access.h"

namespace zel::access {

// The account at the other end, as found at the accept.
struct Peer {
  uid_t account = static_cast<uid_t>(-1);
  bool known = false;
  int lookupError = 0;  // errno of a failed lookup
};

// TCP: the socket tables; a Unix socket: its credentials (SO_PEERCRED).
[[nodiscard]] Peer identify(const plat::Fd& conn);

// Writes one finished log line as it stands.
using RefusalSink = std::function<void(const char* line)>;

// How a refusal of an unknown peer is worded: with the lookup's errno
// (zelEscort's line) or without it (the receivers').
enum class UnknownPeerLine { kPlain, kWithError };

// The per-connection lines a stranger can cause, each counted apart.
enum class Repeated : unsigned { kRefusal, kEarlyClose, kBadHeader, kSendFailed };

// One port's door. Thread-safe: the refusal log has its own lock.
class Gate {
 public:
  Gate(const Policy& policy, uint16_t port, UnknownPeerLine unknownLine = UnknownPeerLine::kPlain)
      : policy_(policy), port_(port), unknownLine_(unknownLine) {}

  // An unknown peer gets only what anyone gets.
  [[nodiscard]] bool allows(const Peer& peer, Right right) const;
  [[nodiscard]] bool allowsAny(const Peer& peer, std::initializer_list<Right> rights) const;
  // Logs the refusal of `command` when it is due.
  void refuse(const Peer& peer, const char* command, const RefusalSink& sink);
  // allows(), else refuse(): true when admitted.
  [[nodiscard]] bool admit(const Peer& peer, Right right, const char* command, const RefusalSink& sink);

  // Counts the connection against its account's bound on this port: an
  // empty Place when the account holds its bound already; that connection
  // is then refused ("connection") and must be closed at once, unread.
  [[nodiscard]] Place enter(const Peer& peer, const RefusalSink& sink);
  // A peer whose account may hold no more than a stranger's few connections
  // on the node's own address (a database on another host, which proves
  // itself by key) gets `bound` instead.
  void boundUnknownPeers(int bound) { unknownBound_ = bound; }
  // Neither root, the installation's account nor a listed one.
  [[nodiscard]] bool stranger(const Peer& peer) const { return !peer.known || !policy_.listed(peer.account); }
  // A line about one connection of `peer`: written each time for the
  // system's own accounts; for a stranger once per interval and kind,
  // then counted.
  void connectionLine(const Peer& peer, Repeated kind, const char* line, const RefusalSink& sink);

  // Writes the counts of intervals that have ended (RefusalLog::reportEnded).
  // enter() does it for every connection, so the last count of a stranger
  // who stopped goes out with the next connection to the port.
  void reportEndedCounts(int64_t nowSec, const RefusalSink& sink);

  // The line refuse() writes; exposed for the tests.
  void formatRefusal(const Peer& peer, const char* command, char* out, size_t size) const;

 private:
  // Writes the count of the lines of `kind` an interval left unlogged.
  void writeUnlogged(const Peer& peer, Repeated kind, unsigned long unlogged, const char* like,
                     const RefusalSink& sink) const;

  const Policy& policy_;
  const uint16_t port_;
  const UnknownPeerLine unknownLine_;
  int unknownBound_ = kStrangerConnectionsMax;
  RefusalLog refusals_;
  ConnectionCounts counts_;
};

}  // namespace zel::access

#endif
