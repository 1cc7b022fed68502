#include "admission.h"

#include <cerrno>
#include <cstdio>

#include "plat_peer.h"
#include "plat_time.h"
#include "plat_unix.h"
#include "zel_logtext_access.h"

namespace zel::access {

namespace accesstext = zel::logtext::access;

Peer identify(const plat::Fd& conn) {
  Peer p;
  uid_t uid = static_cast<uid_t>(-1);
  // The same Peer for both kinds of connection: every rule of the Gate
  // holds for a client of the Unix socket as for one of the port.
  if (plat::isUnixSocket(conn) ? plat::unixPeerUid(conn, uid) : plat::tcpPeerUid(conn, uid)) {
    p.account = uid;
    p.known = true;
  } else {
    p.lookupError = errno;
  }
  return p;
}

// An unknown peer's account is -1: no account of the policy, so it gets
// only what anyone gets.
bool Gate::allows(const Peer& peer, Right right) const { return policy_.allows(peer.account, right); }

bool Gate::allowsAny(const Peer& peer, std::initializer_list<Right> rights) const {
  for (Right r : rights) {
    if (allows(peer, r)) return true;
  }
  return false;
}

void Gate::formatRefusal(const Peer& peer, const char* command, char* out, size_t size) const {
  const unsigned port = port_;
  if (peer.known) {
    std::snprintf(out, size, accesstext::kRefused, static_cast<unsigned>(peer.account), port, command);
  } else if (unknownLine_ == UnknownPeerLine::kWithError) {
    std::snprintf(out, size, accesstext::kRefusedUnknownPeerError, peer.lookupError, port, command);
  } else {
    std::snprintf(out, size, accesstext::kRefusedUnknownPeer, port, command);
  }
}

// The key has kind 0, which is Repeated::kRefusal, so reportEndedCounts() later picks the refusal
// wording. The count left from an earlier interval goes out before this refusal's own line.
void Gate::refuse(const Peer& peer, const char* command, const RefusalSink& sink) {
  const auto due = refusals_.note(RefusalLog::keyOf(peer.account, port_), plat::unixTime32());
  if (due.unlogged > 0) writeUnlogged(peer, Repeated::kRefusal, due.unlogged, nullptr, sink);
  if (!due.line) return;
  char line[160];
  formatRefusal(peer, command, line, sizeof line);
  sink(line);
}

void Gate::connectionLine(const Peer& peer, Repeated kind, const char* line, const RefusalSink& sink) {
  if (!stranger(peer)) {
    sink(line);
    return;
  }
  // The kind gives each sort of line its own interval: account 1000, port 5000 and kBadHeader (2)
  // make the key (1000 << 24) | (2 << 16) | 5000.
  const auto due =
      refusals_.note(RefusalLog::keyOf(peer.account, port_, static_cast<unsigned>(kind)), plat::unixTime32(), line);
  if (due.unlogged > 0) writeUnlogged(peer, kind, due.unlogged, line, sink);
  if (due.line) sink(line);
}

void Gate::writeUnlogged(const Peer& peer, Repeated kind, unsigned long unlogged, const char* like,
                         const RefusalSink& sink) const {
  char account[16] = "unknown";
  if (peer.known) std::snprintf(account, sizeof account, "%u", static_cast<unsigned>(peer.account));
  const unsigned port = port_;
  char line[320];
  if (kind == Repeated::kRefusal) {
    std::snprintf(line, sizeof line, accesstext::kRefusedMore, account, port, unlogged, kRefusalLogIntervalSec);
  } else {
    std::snprintf(line, sizeof line, accesstext::kRepeatedMore, account, port, unlogged, kRefusalLogIntervalSec, like);
  }
  sink(line);
}

void Gate::reportEndedCounts(int64_t nowSec, const RefusalSink& sink) {
  refusals_.reportEnded(nowSec, [&](uint64_t key, unsigned long unlogged, const std::string& like) {
    const uid_t account = RefusalLog::accountOf(key);
    // The key carries all that writeUnlogged() needs: an account of -1 survives the shift and is
    // worded "unknown" again.
    const Peer peer{account, account != static_cast<uid_t>(-1), 0};
    writeUnlogged(peer, static_cast<Repeated>(RefusalLog::kindOf(key)), unlogged, like.c_str(), sink);
  });
}

Place Gate::enter(const Peer& peer, const RefusalSink& sink) {
  reportEndedCounts(plat::unixTime32(), sink);
  // Unknown peers all count under account -1 and so share one bound. With a bound of 2, the third
  // connection gets an empty Place. A Place points into counts_, so the gate must outlive it.
  const int bound = peer.known ? policy_.connectionBound(peer.account) : unknownBound_;
  Place place = counts_.take(peer.account, bound);
  if (!place) refuse(peer, kRefusedAtAccept, sink);
  return place;
}

bool Gate::admit(const Peer& peer, Right right, const char* command, const RefusalSink& sink) {
  if (allows(peer, right)) return true;
  refuse(peer, command, sink);
  return false;
}

}  // namespace zel::access
