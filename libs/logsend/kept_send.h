// A writer's records over one connection it keeps (the process's log
// writer once it has opted in): the connection opens with the keep record
// ("99998") and then carries record after record, each whole by its length,
// so a call costs a send and no connect, no account lookup and no wait for
// the receiver's close.
//
// Every call is bounded (kLogKeepWaitEnv): the lock, a connect and room in
// the socket together take at most that long. A record that cannot go in
// time is counted; the count goes out as a lost record ("99997" and ten
// digits) in front of the next record that is sent, so the receiver logs
// it. A record that went out in part when the bound ran out is finished by
// the next call (the stream stays whole); a connection the receiver has
// closed is replaced once within the call. A process forked from a writer
// opens a connection of its own. Where no receiver listens at all, the
// caller sends the record as a one-record writer does (its connect retries),
// and for a pause no kept connect is tried again.
#ifndef ZEL_LIBS_LOGSEND_KEPT_SEND_H
#define ZEL_LIBS_LOGSEND_KEPT_SEND_H

#include <cstdint>

#include "plat_fd.h"

namespace zel::logsend {

struct KeptRoute {
  uint16_t port;  // the receiver's TCP port, when its Unix socket is not there
  // Connects to the receiver's Unix socket and checks its listener, at most
  // timeoutMs; false when there is none (or it is not trusted).
  bool (*connectLocal)(int timeoutMs, plat::Fd& out);
  // The TCP connection's listener check, waiting at most waitMs; false
  // with ETIMEDOUT when the listener is not known yet.
  bool (*trusted)(const plat::Fd& conn, int waitMs);
};

enum class KeptResult {
  kSent,        // sent, or under way (the next call finishes it)
  kLost,        // not sent within the bound: counted, reported with a later record
  kNoReceiver,  // nobody listens (or not a trusted listener): send it the one-record way
  kRefused,     // what sendRecord refuses too (null texts, a message too long)
};
[[nodiscard]] KeptResult sendKept(const KeptRoute& route, const char* name, const char* message);

}  // namespace zel::logsend

#endif
