// Unix-domain stream sockets beside the loopback TCP ports, for the clients
// on this host: the same bytes, and the peer's account straight from the
// kernel (SO_PEERCRED) instead of a socket-table lookup.
//
// acceptOn / acceptPending / setNonBlocking / the transfer loops of
// plat_net.h work on these sockets as on TCP ones. Every call returns false
// on failure with errno set.
#ifndef ZEL_PLATFORM_PLAT_UNIX_H
#define ZEL_PLATFORM_PLAT_UNIX_H

#include "plat_fd.h"
#include "plat_ids.h"

namespace plat {

// Listens at `path` (mode `mode`, group `group` unless (gid_t)-1). The
// socket file appears whole: it is bound under a name of its own beside
// `path`, given its mode and group, and renamed over `path`, so no client
// ever reaches it with the wrong mode. A socket file at `path` that no one
// listens on (left by a run that died) is replaced; one a live server
// listens on is kept and the call fails with EADDRINUSE, as does anything at
// `path` that is not a socket. ENAMETOOLONG when the path does not fit a
// socket address.
[[nodiscard]] bool unixListen(const char* path, mode_t mode, gid_t group, int backlog, Fd& out);

// Removes the socket file at `path` of a listener of this process that
// stops (call it while the listener is still open), unless another
// server's listener has taken the path since.
void unixUnlinkListener(const char* path);

// Connects to the listener at `path`. A listener whose queue is full makes
// connect wait; timeoutMs bounds that wait (ETIMEDOUT). ENOENT or
// ECONNREFUSED when no server listens there.
[[nodiscard]] bool unixConnectWithin(const char* path, int timeoutMs, Fd& out);

// The account of the process at the other end of a connected Unix socket:
// a server learns its client's, a client its listener's (as it was when the
// server called listen). Known at once, without waiting for an accept.
[[nodiscard]] bool unixPeerUid(const Fd& conn, uid_t& out);

// The far end of the connected Unix socket `conn` has closed it, as opposed
// to having only shut its sending side down (which leaves `conn` readable
// to its end but still able to send). Answered by the kernel at once.
[[nodiscard]] bool unixPeerClosed(const Fd& conn);

// Whether `sock` is a Unix-domain socket (else TCP, for this system).
[[nodiscard]] bool isUnixSocket(const Fd& sock);

}  // namespace plat

#endif
