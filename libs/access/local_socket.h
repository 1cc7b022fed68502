// The Unix-domain socket beside one of the system's ports (zel_localsock.h):
// where it is for this installation, the server's listener and the client's
// connect with its check of the listener.
#ifndef ZEL_LIBS_ACCESS_LOCAL_SOCKET_H
#define ZEL_LIBS_ACCESS_LOCAL_SOCKET_H

#include <cstdint>
#include <string>

#include "plat_fd.h"
#include "plat_ids.h"

namespace zel::access {

// The socket's path below ZEL_HOME; false (errno ENOENT, EINVAL or
// ENAMETOOLONG) when the port has none, the root is unusable, or the path
// does not fit a socket address.
[[nodiscard]] bool localSocketPath(uint16_t port, std::string& out);

// The server's listener at localSocketPath(port): see plat::unixListen for
// the stale file of a dead run and the live one of another server.
[[nodiscard]] bool listenLocal(uint16_t port, int backlog, plat::Fd& out, std::string& path);

// Connects to the socket beside `port`, at most timeoutMs, and checks its
// listener as for TCP (listenerTrusted). False with errno: EACCES for a
// listener of another account (the connection is dropped, nothing sent),
// else the connect's error (ENOENT, ECONNREFUSED: the server does not
// listen there; the caller may use the TCP port).
[[nodiscard]] bool connectLocal(uint16_t port, int timeoutMs, plat::Fd& out, uid_t& listener);

}  // namespace zel::access

#endif
