// One log record to a log receiver on this host, one connection per record:
// the step every log writer of the system takes the same way (ZelLogWrite of
// libzelSockCom and libzelSockApl, and the CSV bridge's own writer inside the
// database server). A writer differs only in the port, how hard it tries to
// connect and whose listener it trusts; the bytes on the wire and the
// connection's life are the same for all.
//
// The record buffer is static storage of this library, guarded by a lock from
// the formatting of a record to the end of its send; each module that links
// the library has its own. The connect comes before the lock, the wait for the
// receiver's close after it, so a writer waiting for a busy receiver does not
// stall the others.
#ifndef ZEL_LIBS_LOGSEND_RECORD_SEND_H
#define ZEL_LIBS_LOGSEND_RECORD_SEND_H

#include <cstdint>

#include "plat_fd.h"

namespace zel::logsend {

// Whether the listener reached by the fresh connection `conn` may have the
// record; asked once per record, after the connect.
using ListenerCheck = bool (*)(const plat::Fd& conn);

// Where a writer's records go and how it gets there.
struct Route {
  uint16_t port;          // the receiver on 127.0.0.1
  int connectRetries;     // failed connects tried again, each attempt bounded
  int connectPauseMs;     // between two attempts
  ListenerCheck trusted;  // a listener it refuses counts as nobody listening
};

// Sends the stop record ("99999") when `stop`, else one record of `name`
// (padded or cut to the name field) and `message` behind the local time
// stamp, then waits (bounded) until the receiver closes first, so the
// receiver can still tell the writer's account and keeps the TIME_WAIT.
// False when nothing was sent: a null name or message (for a record), a
// message longer than a record holds (nothing is connected then), no
// connection, a listener not trusted or a failed send.
[[nodiscard]] bool sendRecord(const Route& route, const char* name, const char* message, bool stop);

}  // namespace zel::logsend

#endif
