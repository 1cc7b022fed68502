// Waiting on several sockets at once (WSAPoll), and the in-process event as
// a loopback datagram socket that sends to itself, so it joins the same
// waits as the connections: Windows cannot poll a socket and an event
// object together. Datagrams from any other socket are dropped unread.
#include "plat_wait.h"

#include <winsock2.h>

#include <cerrno>
#include <cstdint>

#include "plat_child.h"
#include "win_util.h"

namespace plat {
namespace {

SOCKET socketOf(int fd) { return static_cast<SOCKET>(static_cast<uintptr_t>(static_cast<intptr_t>(fd))); }

int eventSocket() {
  if (!win::ensureWinsock()) return -1;
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return -1;
  BOOL exclusive = TRUE;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  u_long nonBlocking = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive) !=
          0 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(s);
    return -1;
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(static_cast<intptr_t>(s));
}

bool ownAddress(SOCKET s, sockaddr_in& out) {
  int len = sizeof out;
  return ::getsockname(s, reinterpret_cast<sockaddr*>(&out), &len) == 0;
}

}  // namespace

int waitAnyReadable(const int* fds, int n, int timeoutMs) {
  constexpr int kMax = 8;
  if (n < 1 || n > kMax) {
    errno = EINVAL;
    return -2;
  }
  WSAPOLLFD p[kMax];
  for (int i = 0; i < n; ++i)
    p[i] = WSAPOLLFD{static_cast<SOCKET>(static_cast<uintptr_t>(static_cast<intptr_t>(fds[i]))), POLLRDNORM, 0};
  int r = ::WSAPoll(p, static_cast<ULONG>(n), timeoutMs < 0 ? -1 : timeoutMs);
  if (r == SOCKET_ERROR) {
    errno = EINVAL;
    return -2;
  }
  if (r == 0) return -1;
  for (int i = 0; i < n; ++i)
    if (p[i].revents != 0) return i;
  return -1;
}

}  // namespace plat

namespace plat {

FdEvent::FdEvent() : fd_(eventSocket()) {}

void FdEvent::set() {
  sockaddr_in self{};
  if (!ownAddress(socketOf(fd_.get()), self)) return;
  const char one = 1;
  // A full queue drops the datagram: the event is set already.
  (void)::sendto(socketOf(fd_.get()), &one, 1, 0, reinterpret_cast<sockaddr*>(&self), sizeof self);
}

bool FdEvent::consume() {
  sockaddr_in self{};
  if (!ownAddress(socketOf(fd_.get()), self)) return false;
  bool wasSet = false;
  for (;;) {
    char byte;
    sockaddr_in from{};
    int len = sizeof from;
    int r = ::recvfrom(socketOf(fd_.get()), &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (r == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEMSGSIZE) continue;
      return wasSet;  // WSAEWOULDBLOCK: drained
    }
    if (from.sin_port == self.sin_port && from.sin_addr.s_addr == self.sin_addr.s_addr) wasSet = true;
  }
}

}  // namespace plat
