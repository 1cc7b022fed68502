// A descriptor is a socket or another kernel handle; only Winsock can close
// a socket properly (its provider keeps state beside the handle).
#include "plat_fd.h"

#include <winsock2.h>

#include "win_util.h"

namespace plat {

void closeDescriptor(int fd) {
  win::pipeClosing(fd);
  win::unixClosing(fd);
  const SOCKET s = static_cast<SOCKET>(static_cast<uintptr_t>(static_cast<intptr_t>(fd)));
  if (::closesocket(s) == 0) return;
  const int e = ::WSAGetLastError();
  if (e == WSAENOTSOCK || e == WSANOTINITIALISED) ::CloseHandle(win::toHandle(fd));
}

}  // namespace plat
