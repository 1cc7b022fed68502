// Winsock on 127.0.0.1. A listener takes SO_EXCLUSIVEADDRUSE, the Windows
// form of the POSIX layer's promise that a second listener fails to bind
// (Windows's SO_REUSEADDR would let it steal the port instead). Sockets are
// not inherited by children; Winsock raises no SIGPIPE.
#include "plat_net.h"

#include <ws2tcpip.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "net_loops.h"
#include "plat_time.h"
#include "win_error.h"
#include "zel_limits.h"

namespace plat {

using win32::failWsa;
using win32::sock;

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool ipv4(const char* text, uint16_t port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  if (text == nullptr || ::inet_pton(AF_INET, text, &out.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// A receive time-out reads as EAGAIN, as on POSIX.
int receiveError() {
  const int e = ::WSAGetLastError();
  return e == WSAETIMEDOUT ? EAGAIN : win32::errnoOfWsa(e);
}

// Waits for one socket; r/w: readable / writable. 1 ready, 0 time-out,
// -1 error (errno).
int waitOne(int fd, bool write, int timeoutMs) {
  WSAPOLLFD p{sock(fd), static_cast<SHORT>(write ? POLLWRNORM : POLLRDNORM), 0};
  int r = ::WSAPoll(&p, 1, timeoutMs);
  if (r < 0) errno = win32::errnoOfWsa(::WSAGetLastError());
  return r;
}


int chunk(size_t n) { return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n); }

bool connectWithin(const Fd& s, const sockaddr_in& a, int timeoutMs) {
  if (timeoutMs <= 0) {
    return ::connect(sock(s.get()), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? true : failWsa();
  }
  // Non-blocking connect, a bounded wait, blocking again.
  if (!setNonBlocking(s)) return false;
  if (::connect(sock(s.get()), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return failWsa();
    fd_set w, e;
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(sock(s.get()), &w);
    FD_SET(sock(s.get()), &e);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int r = ::select(0, nullptr, &w, &e, &tv);
    if (r < 0) return failWsa();
    if (r == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(sock(s.get()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return failWsa();
    if (err != 0) {
      errno = win32::errnoOfWsa(err);
      return false;
    }
  }
  return setBlocking(s);
}

// Listeners that shutdownListener() has ended: Winsock's shutdown() does
// not wake a thread blocked in accept(), so acceptOn waits in steps and
// looks here between them.
std::mutex endedLock;
std::set<int> endedListeners;
constexpr int kAcceptStepMs = 100;

bool listenerEnded(int fd) {
  std::lock_guard<std::mutex> g(endedLock);
  return endedListeners.count(fd) != 0;
}

bool exclusiveBind(const Fd& s, const sockaddr_in& a) {
  BOOL on = TRUE;
  ::setsockopt(sock(s.get()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  {
    // A value Winsock hands out again must not inherit an old listener's end.
    std::lock_guard<std::mutex> g(endedLock);
    endedListeners.erase(s.get());
  }
  return ::bind(sock(s.get()), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? true : failWsa();
}

// Not inherited by children; and taken into this process at once: Wine keeps
// an accepted socket in its server until the process first reads from it,
// and until then its TCP owner table names no process for the connection,
// so the peer's check of us would wait. A non-blocking peek is such a read
// (on Windows it only finds nothing there yet).
void adopted(SOCKET s) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long on = 1;
  u_long off = 0;
  char c;
  ::ioctlsocket(s, FIONBIO, &on);
  ::recv(s, &c, 1, MSG_PEEK);
  ::ioctlsocket(s, FIONBIO, &off);
}

}  // namespace

bool tcpSocket(Fd& out) {
  win32::ensureWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return failWsa();
  out.reset(win32::fdOf(s));
  return true;
}

bool connectLoopback(const Fd& s, uint16_t port) { return connectWithin(s, loopback(port), 0); }

bool connectLoopbackWithin(const Fd& s, uint16_t port, int timeoutMs) {
  return connectWithin(s, loopback(port), timeoutMs);
}

bool setNonBlocking(const Fd& s) {
  u_long on = 1;
  return ::ioctlsocket(sock(s.get()), FIONBIO, &on) == 0 ? true : failWsa();
}

bool setBlocking(const Fd& s) {
  u_long off = 0;
  return ::ioctlsocket(sock(s.get()), FIONBIO, &off) == 0 ? true : failWsa();
}

AcceptResult acceptPending(const Fd& listener, Fd& out) {
  for (;;) {
    SOCKET s = ::accept(sock(listener.get()), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      adopted(s);
      out.reset(win32::fdOf(s));
      // Accepted sockets take the listener's non-blocking mode: set it
      // anyway, the interface promises it.
      if (!setNonBlocking(out)) return AcceptResult::kFailed;
      return AcceptResult::kAccepted;
    }
    const int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return AcceptResult::kNone;
    if (e != WSAEINTR && e != WSAECONNRESET) {
      errno = win32::errnoOfWsa(e);
      return AcceptResult::kFailed;
    }
  }
}

long receiveSome(int fd, void* data, size_t n) {
  int r = ::recv(sock(fd), static_cast<char*>(data), chunk(n), 0);
  if (r < 0) errno = receiveError();
  return r;
}

long peekAvailable(int fd, void* data, size_t n) {
  const int ready = waitOne(fd, false, 0);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = EAGAIN;
    return -1;
  }
  int r = ::recv(sock(fd), static_cast<char*>(data), chunk(n), MSG_PEEK);
  if (r < 0) errno = receiveError();
  return r;
}

namespace {
bool waitFor(int fd, bool write, int timeoutMs) {
  const int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    int64_t left = deadline - monotonicMs();
    if (left < 0) left = 0;
    int r = waitOne(fd, write, static_cast<int>(left));
    if (r > 0) return true;
    if (r == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}
}  // namespace

bool waitReadable(int fd, int timeoutMs) { return waitFor(fd, false, timeoutMs); }
bool waitWritable(int fd, int timeoutMs) { return waitFor(fd, true, timeoutMs); }

long sendSome(int fd, const void* data, size_t n) {
  int r = ::send(sock(fd), static_cast<const char*>(data), chunk(n), 0);
  if (r < 0) errno = win32::errnoOfWsa(::WSAGetLastError());
  return r;
}

// Winsock has no per-call MSG_DONTWAIT: the (blocking) kept socket is made
// non-blocking for this one send.
long sendSomeNow(int fd, const void* data, size_t n) {
  u_long on = 1;
  if (::ioctlsocket(sock(fd), FIONBIO, &on) != 0) {
    (void)failWsa();
    return -1;
  }
  const long r = sendSome(fd, data, n);
  const int err = errno;
  u_long off = 0;
  (void)::ioctlsocket(sock(fd), FIONBIO, &off);
  errno = err;
  return r;
}

// The peer's FIN or reset shows as POLLHUP / POLLERR beside the room to send.
SendReady waitSendable(int fd, int timeoutMs) {
  const int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    int64_t left = deadline - monotonicMs();
    if (left < 0) left = 0;
    WSAPOLLFD p{sock(fd), POLLWRNORM, 0};
    const int r = ::WSAPoll(&p, 1, static_cast<int>(left));
    if (r < 0) {
      errno = win32::errnoOfWsa(::WSAGetLastError());
      if (errno == EINTR) continue;
      return SendReady::kFailed;
    }
    if (r == 0) return SendReady::kTimedOut;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return SendReady::kGone;
    return SendReady::kReady;
  }
}

int receiveAllBy(int fd, void* data, size_t n, int64_t deadlineMs) {
  char* p = static_cast<char*>(data);
  return loops::transferAll(n, [&](size_t off, size_t left) -> long {
    int64_t wait = deadlineMs - monotonicMs();
    if (wait < 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (!waitReadable(fd, static_cast<int>(wait))) return -1;
    return receiveSome(fd, p + off, left);
  });
}

bool awaitPeerClose(int fd, int timeoutMs) {
  if (::shutdown(sock(fd), SD_SEND) != 0) return failWsa();
  return awaitPeerCloseFirst(fd, timeoutMs);
}

bool awaitPeerCloseFirst(int fd, int timeoutMs) {
  const int64_t deadline = monotonicMs() + timeoutMs;
  char sink[256];
  for (;;) {
    int64_t left = deadline - monotonicMs();
    if (left < 0) left = 0;
    if (!waitReadable(fd, static_cast<int>(left))) return false;
    int r = ::recv(sock(fd), sink, sizeof sink, 0);
    if (r == 0) return true;
    if (r < 0) {
      // A reset is the peer's end too.
      if (::WSAGetLastError() == WSAECONNRESET) return true;
      return failWsa();
    }
  }
}

bool peerGoneAndDrained(int fd) {
  if (waitOne(fd, false, 0) <= 0) return false;
  char c;
  int r = ::recv(sock(fd), &c, 1, MSG_PEEK);
  return r == 0 || (r < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

bool bindLoopback(const Fd& s, uint16_t port) { return exclusiveBind(s, loopback(port)); }

bool bindAddress(const Fd& s, const char* address, uint16_t port) {
  sockaddr_in a;
  if (!ipv4(address, port, a)) return false;
  return exclusiveBind(s, a);
}

bool isIpv4Address(const char* text) {
  sockaddr_in a;
  return ipv4(text, 0, a);
}

bool isLoopbackAddress(const char* text) {
  sockaddr_in a;
  return ipv4(text, 0, a) && (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}


ConnectResult connectAddressWithRetry(const char* address, uint16_t port, int retries, int pauseMs, Fd& out,
                                      const std::function<void(int, int)>& onConnectFailure, int attemptTimeoutMs) {
  sockaddr_in a;
  if (!ipv4(address, port, a)) {
    if (onConnectFailure) onConnectFailure(0, EINVAL);
    return ConnectResult::kConnectFailed;
  }
  return loops::connectRetrying(retries, pauseMs, out, onConnectFailure,
                         [&](const Fd& s) { return connectWithin(s, a, attemptTimeoutMs); });
}

ConnectResult connectWithRetry(uint16_t port, int retries, int pauseMs, Fd& out,
                               const std::function<void(int, int)>& onConnectFailure, int attemptTimeoutMs) {
  return loops::connectRetrying(retries, pauseMs, out, onConnectFailure,
                         [&](const Fd& s) { return connectWithin(s, loopback(port), attemptTimeoutMs); });
}

bool listenOn(const Fd& s, int backlog) { return ::listen(sock(s.get()), backlog) == 0 ? true : failWsa(); }

bool acceptOn(const Fd& listener, Fd& out) {
  for (;;) {
    if (listenerEnded(listener.get())) {
      errno = EINVAL;
      return false;
    }
    const int ready = waitOne(listener.get(), false, kAcceptStepMs);
    if (ready < 0) return false;
    if (ready == 0) continue;
    SOCKET s = ::accept(sock(listener.get()), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      adopted(s);
      out.reset(win32::fdOf(s));
      return true;
    }
    // A connection that died in the listen queue is not a listener failure.
    const int e = ::WSAGetLastError();
    if (e != WSAEINTR && e != WSAECONNRESET && e != WSAEWOULDBLOCK) {
      errno = win32::errnoOfWsa(e);
      return false;
    }
  }
}

void shutdownListener(const Fd& listener) {
  std::lock_guard<std::mutex> g(endedLock);
  endedListeners.insert(listener.get());
}

void shutdownConnection(int fd) { ::shutdown(sock(fd), SD_BOTH); }

void shutdownSending(int fd) { ::shutdown(sock(fd), SD_SEND); }

bool setReceiveTimeout(const Fd& s, int timeoutMs) {
  DWORD ms = static_cast<DWORD>(timeoutMs);
  return ::setsockopt(sock(s.get()), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0
             ? true
             : failWsa();
}

int sendAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  return loops::transferAll(n, [&](size_t off, size_t left) -> long {
    int r = ::send(sock(fd), p + off, chunk(left), 0);
    if (r < 0) {
      const int e = ::WSAGetLastError();
      if (e == WSAEWOULDBLOCK) {
        if (waitOne(fd, true, -1) < 0) return -1;
        errno = EINTR;  // try again
        return -1;
      }
      errno = win32::errnoOfWsa(e);
    }
    return r;
  });
}

int receiveAll(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  return loops::transferAll(n, [&](size_t off, size_t left) { return receiveSome(fd, p + off, left); });
}

int sendPieces(int fd, const Piece* pieces, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i].size > 0 && sendAll(fd, pieces[i].data, pieces[i].size) != 0) return -1;
  }
  return 0;
}

}  // namespace plat
