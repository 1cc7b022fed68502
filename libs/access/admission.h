// The one admission step of every server: who is at the other end of an
// accepted connection, whether that account may use the command, and the
// refusal line. zelEscort, the log receivers and zelGetCsvFile all decide
// and log through this, so a new refusal rule or a change to how refusals
// are logged is made here once.
//
// The account is looked up once, right after the accept, while the client
// is surely connected (identify). A refused connection is closed without an
// answer by the caller; the line goes out at most once per account, port
// and minute (RefusalLog), through the caller's own log writer.
#ifndef ZEL_LIBS_ACCESS_ADMISSION_H
#define ZEL_LIBS_ACCESS_ADMISSION_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "access_policy.h"
#include "plat_fd.h"
#include "zel_access.h"

namespace zel::access {

// The account at the other end, as found at the accept.
struct Peer {
  uid_t account = static_cast<uid_t>(-1);
  bool known = false;
  int lookupError = 0;  // errno of a failed lookup
};

[[nodiscard]] Peer identify(const plat::Fd& conn);

// Writes one finished log line as it stands.
using RefusalSink = std::function<void(const char* line)>;

// How a refusal of an unknown peer is worded: with the lookup's errno
// (zelEscort's line) or without it (the receivers').
enum class UnknownPeerLine { kPlain, kWithError };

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

  // The line refuse() writes; exposed for the tests.
  void formatRefusal(const Peer& peer, const char* command, char* out, size_t size) const;

 private:
  const Policy& policy_;
  const uint16_t port_;
  const UnknownPeerLine unknownLine_;
  RefusalLog refusals_;
};

}  // namespace zel::access

#endif
