// Who is at the other end of a loopback TCP connection.
//
// TCP carries no credentials, but both ends of a loopback connection live in
// this host's socket tables, and each socket records the account that
// created it (an accepted socket inherits its listener's). The kernel answers
// an exact lookup by 4-tuple over NETLINK_SOCK_DIAG; /proc/net/tcp is the
// slow fallback where sock_diag is not available.
#ifndef ZEL_PLATFORM_PLAT_PEER_H
#define ZEL_PLATFORM_PLAT_PEER_H

#include "plat_ids.h"

#include <cstdint>

#include "plat_fd.h"

namespace plat {

// The account that owns the socket at the far end of the connected TCP
// socket `conn`. Used by a server on an accepted connection (the client's
// account) and by a client after connect (the listener's account). False,
// with errno set, when the peer cannot be found, or EAGAIN when its owner
// cannot be believed (see ownerBelievable).
[[nodiscard]] bool tcpPeerUid(const Fd& conn, uid_t& out);

// A client's check of its listener: tcpPeerUid, waiting up to waitMs while
// the server has not yet taken the connection with accept() and the kernel
// cannot name the owner of its end (see ownerBelievable). False, errno
// ETIMEDOUT, when the server does not accept in time.
[[nodiscard]] bool tcpListenerUid(const Fd& conn, uid_t& out, int waitMs);

// Whether a reported owner can be believed. A socket no process holds
// (inode 0: not accepted yet, or closed while its end is still sent) is
// reported as root's by older kernels (6.1 of Debian 12, for one), whoever
// made it; root is believed for it only where the kernel names the real
// owner, which tcpPeerUid probes once per process. A peer not believed is
// not known.
[[nodiscard]] bool ownerBelievable(uid_t uid, uint32_t inode, bool kernelNamesUnheldOwners);

// For the tests: -1 probes the kernel (the default), 0 or 1 assumes its answer.
void assumeKernelNamesUnheldOwners(int named);

// The far end of `conn` has closed its socket (or is gone), as opposed to
// having only shut its sending side down: a closed socket lingers without an
// inode (orphaned), as a time-wait entry or not at all, while a half-closed
// one is still held by its process. False when sock_diag cannot tell.
[[nodiscard]] bool tcpPeerClosed(const Fd& conn);

// What the kernel knows of one TCP socket of this host, named by its own
// end and its peer's (IPv4 addresses as text, as a web server hands them to
// its CGI programs): still open; its peer has finished sending (FIN
// received: it closed its socket, or only shut its sending side down); no
// longer there; or unknown (no sock_diag, addresses that are not IPv4).
enum class TcpEnd { kOpen, kPeerFinished, kGone, kUnknown };
[[nodiscard]] TcpEnd tcpEndOf(const char* ownAddress, int ownPort, const char* peerAddress, int peerPort);

// The same lookup through /proc/net/tcp only; exposed for the tests.
[[nodiscard]] bool tcpPeerUidFromProc(const Fd& conn, uid_t& out);

// The owner of a path (the installation root names the system's account).
[[nodiscard]] bool pathOwner(const char* path, uid_t& out);

// The account of a user name; false when there is none.
[[nodiscard]] bool accountUid(const char* name, uid_t& out);

// This process's effective account.
uid_t currentUid();

}  // namespace plat

#endif
