// The client's side of the check: a program about to send to one of the
// system's ports asks, after connect, whose listener it reached. Anyone may
// bind a free loopback port (after a stop, say), so a request, a log record
// or a stop command goes only to a listener of the installation's account
// (the owner of ZEL_HOME) or of root.
#ifndef ZEL_LIBS_ACCESS_ACCESS_CLIENT_H
#define ZEL_LIBS_ACCESS_ACCESS_CLIENT_H

#include "plat_ids.h"

#include "plat_fd.h"

namespace zel::access {

// True when the listening end of the connected socket `conn` (TCP or Unix)
// belongs to root or to the owner of ZEL_HOME (to root alone without
// ZEL_HOME).
// `listener` receives its account, (uid_t)-1 when it cannot be found (which
// is not trusted).
bool listenerTrusted(const plat::Fd& conn, uid_t& listener);
// The same with the wait for a TCP server's accept bounded by waitMs.
bool listenerTrusted(const plat::Fd& conn, uid_t& listener, int waitMs);
// The same for a socket known to be a connected Unix one (no question of
// its kind to the kernel).
bool unixListenerTrusted(const plat::Fd& conn, uid_t& listener);

}  // namespace zel::access

#endif
