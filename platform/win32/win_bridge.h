// The local sockets of plat_unix on Windows are named pipes, whose two ends
// know each other's process, carried to the components as loopback TCP
// sockets (they poll sockets only). Each pipe connection has a relay: one
// thread per direction copies bytes between the pipe and a socket of this
// process, whose other end is the component's. The table names each
// component end by its two ports (both 127.0.0.1) and keeps the account of
// the process at the pipe's other end.
#ifndef ZEL_PLATFORM_WIN32_WIN_BRIDGE_H
#define ZEL_PLATFORM_WIN32_WIN_BRIDGE_H

#include <cstdint>

#include "plat_fd.h"
#include "plat_ids.h"
#include "win_error.h"

namespace plat::win32::bridge {

// The server side: a pipe instance a client has connected to. A thread of
// its own connects a socket to this process's listener at listenerPort,
// registers the accepted end that the component will get as the peer of
// `client`, and relays until either side ends. Takes the handle.
void serveClient(HANDLE pipe, uint16_t listenerPort, uid_t client);

// The client side: the component's end of a socket pair whose other end is
// relayed to `pipe` (connected to a listener running as `server`). Takes
// the handle, also on failure.
[[nodiscard]] bool attachClient(HANDLE pipe, uid_t server, Fd& out);

// The account at the pipe's other end of a bridged socket, and whether that
// end has gone (false with errno EACCES for any other socket, as for a
// stranger that dialled a listener's internal port).
[[nodiscard]] bool peerOf(const Fd& conn, uid_t& uid, bool& farEnded);

// Called before any descriptor is closed: a component closing its end of a
// relayed connection (as opposed to shutting its sending side down).
void componentClosing(int fd);

// Listeners' internal ports: their sockets and every socket they accept
// are local ones, also those no relay made.
void addListenerPort(uint16_t port);
void removeListenerPort(uint16_t port);
[[nodiscard]] bool isBridged(const Fd& sock);

// The 127.0.0.1 port a socket is bound to; false for any other socket.
[[nodiscard]] bool ownLoopbackPort(int fd, uint16_t& port);

}  // namespace plat::win32::bridge

#endif
