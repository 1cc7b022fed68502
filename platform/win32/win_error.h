// Winsock's side of the Win32 layer's error reporting (win_util.h has the
// rest): failures end in errno, as in the POSIX layer, so callers compare
// the usual codes (EAGAIN, ETIMEDOUT, EINTR, ...) and log the number.
#ifndef ZEL_PLATFORM_WIN32_WIN_ERROR_H
#define ZEL_PLATFORM_WIN32_WIN_ERROR_H

#include <winsock2.h>

#include "win_util.h"

#include <cerrno>
#include <cstdint>
#include <string>

namespace plat::win32 {

// Codes with a POSIX meaning are translated, the rest kept as Winsock's
// own number, which is what a log line should show.
inline int errnoOfWsa(int code) {
  switch (code) {
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEINTR: return EINTR;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEINVAL: return EINVAL;
    case WSAENOTCONN: return ENOTCONN;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAESHUTDOWN: return EPIPE;
    default: return code;
  }
}

// Set errno from the last Winsock / Win32 error and return false, for
// `return failWsa();`.
inline bool failWsa() {
  errno = errnoOfWsa(::WSAGetLastError());
  return false;
}
inline bool failWin32() {
  win::setErrnoFromLast();
  return false;
}

inline SOCKET sock(int fd) { return static_cast<SOCKET>(static_cast<uintptr_t>(static_cast<intptr_t>(fd))); }
inline HANDLE handle(int fd) { return win::toHandle(fd); }
inline int fdOf(SOCKET s) { return static_cast<int>(static_cast<intptr_t>(s)); }
inline int fdOf(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

// A loopback socket's small writes go at once (no Nagle delay); sockets a
// listener accepts take it over from the listener.
inline void noDelay(int fd) {
  BOOL on = TRUE;
  ::setsockopt(sock(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Winsock, started once per process before the first socket.
void ensureWinsock();

}  // namespace plat::win32

#endif
