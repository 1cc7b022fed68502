#include "plat_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cerrno>

#include "net_loops.h"
#include "plat_time.h"
#include "zel_limits.h"

namespace plat {

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool connectWithin(const Fd& sock, const sockaddr_in& a, int timeoutMs);

// An IPv4 address in dotted form (no names: nothing here may wait for DNS).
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


}  // namespace

bool tcpSocket(Fd& out) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  out.reset(fd);
  return true;
}

bool connectLoopback(const Fd& sock, uint16_t port) {
  sockaddr_in a = loopback(port);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  if (errno != EINTR) return false;
  // An interrupted connect goes on in the background; calling connect() again
  // would only report EALREADY. Wait for its outcome instead.
  pollfd p{sock.get(), POLLOUT, 0};
  int r;
  while ((r = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
  }
  if (r < 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  if (err != 0) {
    errno = err;
    return false;
  }
  return true;
}

// A blocking connect bounded by SO_SNDTIMEO (Linux applies the send time-out
// to connect): two system calls more than a plain connect, where a
// non-blocking connect and a poll would take five.
bool connectLoopbackWithin(const Fd& sock, uint16_t port, int timeoutMs) {
  return connectWithin(sock, loopback(port), timeoutMs);
}

namespace {
bool connectWithin(const Fd& sock, const sockaddr_in& a, int timeoutMs) {
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return false;
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    // The time-out leaves the connect going on; the caller drops the socket.
    if (errno == EINPROGRESS || errno == EAGAIN || errno == EINTR) errno = ETIMEDOUT;
    return false;
  }
  timeval none{};
  return ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) == 0;
}
}  // namespace

bool setNonBlocking(const Fd& sock) {
  int flags = ::fcntl(sock.get(), F_GETFL);
  return flags >= 0 && ::fcntl(sock.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

bool setBlocking(const Fd& sock) {
  int flags = ::fcntl(sock.get(), F_GETFL);
  return flags >= 0 && ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
}

AcceptResult acceptPending(const Fd& listener, Fd& out) {
  for (;;) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      out.reset(fd);
      return AcceptResult::kAccepted;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return AcceptResult::kNone;
    if (errno != EINTR && errno != ECONNABORTED) return AcceptResult::kFailed;
  }
}

long receiveSome(int fd, void* data, size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd, data, n, 0);
    if (r >= 0 || errno != EINTR) return static_cast<long>(r);
  }
}

long sendSome(int fd, const void* data, size_t n) {
  for (;;) {
    ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
    if (r >= 0 || errno != EINTR) return static_cast<long>(r);
  }
}

long peekAvailable(int fd, void* data, size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd, data, n, MSG_PEEK | MSG_DONTWAIT);
    if (r >= 0 || errno != EINTR) return static_cast<long>(r);
  }
}

namespace {
bool waitFor(int fd, short events, int timeoutMs) {
  const int64_t deadline = monotonicMs() + timeoutMs;
  pollfd p{fd, events, 0};
  for (;;) {
    int64_t left = deadline - monotonicMs();
    if (left < 0) left = 0;
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}
}  // namespace

bool waitReadable(int fd, int timeoutMs) { return waitFor(fd, POLLIN, timeoutMs); }
bool waitWritable(int fd, int timeoutMs) { return waitFor(fd, POLLOUT, timeoutMs); }

int receiveAllBy(int fd, void* data, size_t n, int64_t deadlineMs) {
  char* p = static_cast<char*>(data);
  return loops::transferAll(n, [&](size_t off, size_t left) -> ssize_t {
    int64_t wait = deadlineMs - monotonicMs();
    if (wait < 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (!waitReadable(fd, static_cast<int>(wait))) return -1;
    return ::recv(fd, p + off, left, 0);
  });
}

bool awaitPeerClose(int fd, int timeoutMs) {
  if (::shutdown(fd, SHUT_WR) != 0) return false;
  return awaitPeerCloseFirst(fd, timeoutMs);
}

bool awaitPeerCloseFirst(int fd, int timeoutMs) {
  const int64_t deadline = monotonicMs() + timeoutMs;
  char sink[256];
  for (;;) {
    int64_t left = deadline - monotonicMs();
    if (left < 0) left = 0;
    if (!waitReadable(fd, static_cast<int>(left))) return false;
    ssize_t r = ::recv(fd, sink, sizeof sink, 0);
    if (r == 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool peerGoneAndDrained(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  int r = ::poll(&p, 1, 0);
  if (r <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
  int unread = 0;
  return ::ioctl(fd, FIONREAD, &unread) != 0 || unread == 0;
}

bool bindLoopback(const Fd& sock, uint16_t port) {
  int on = 1;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(port);
  return ::bind(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool bindAddress(const Fd& sock, const char* address, uint16_t port) {
  sockaddr_in a;
  if (!ipv4(address, port, a)) return false;
  int on = 1;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return ::bind(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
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
  return loops::connectRetrying(retries, pauseMs, out, onConnectFailure, [&](const Fd& sock) {
    return connectWithin(sock, a, attemptTimeoutMs > 0 ? attemptTimeoutMs : 0);
  });
}

bool listenOn(const Fd& sock, int backlog) { return ::listen(sock.get(), backlog) == 0; }

bool acceptOn(const Fd& listener, Fd& out) {
  for (;;) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      out.reset(fd);
      return true;
    }
    // A connection that died in the listen queue is not a listener failure.
    if (errno != EINTR && errno != ECONNABORTED) return false;
  }
}

void shutdownListener(const Fd& listener) { ::shutdown(listener.get(), SHUT_RDWR); }

void shutdownConnection(int fd) { ::shutdown(fd, SHUT_RDWR); }

void shutdownSending(int fd) { ::shutdown(fd, SHUT_WR); }

bool setReceiveTimeout(const Fd& sock, int timeoutMs) {
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  return ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

ConnectResult connectWithRetry(uint16_t port, int retries, int pauseMs, Fd& out,
                               const std::function<void(int, int)>& onConnectFailure, int attemptTimeoutMs) {
  return loops::connectRetrying(retries, pauseMs, out, onConnectFailure, [&](const Fd& sock) {
    return attemptTimeoutMs > 0 ? connectLoopbackWithin(sock, port, attemptTimeoutMs) : connectLoopback(sock, port);
  });
}

long sendSomeNow(int fd, const void* data, size_t n) {
  for (;;) {
    ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0 || errno != EINTR) return static_cast<long>(r);
  }
}

SendReady waitSendable(int fd, int timeoutMs) {
  const int64_t deadline = monotonicMs() + timeoutMs;
  pollfd p{fd, POLLOUT | POLLRDHUP, 0};
  for (;;) {
    int64_t left = deadline - monotonicMs();
    if (left < 0) left = 0;
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return SendReady::kFailed;
    if (r == 0) return SendReady::kTimedOut;
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return SendReady::kGone;
    return SendReady::kReady;
  }
}

int sendAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  return loops::transferAll(n, [&](size_t off, size_t left) -> ssize_t {
    ssize_t r = ::send(fd, p + off, left, MSG_NOSIGNAL);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd w{fd, POLLOUT, 0};
      if (::poll(&w, 1, -1) < 0 && errno != EINTR) return -1;
      errno = EINTR;  // try again
    }
    return r;
  });
}

int receiveAll(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  return loops::transferAll(n, [&](size_t off, size_t left) { return ::recv(fd, p + off, left, 0); });
}

int sendPieces(int fd, const Piece* pieces, size_t count) {
  constexpr size_t kBatch = 128;  // well below IOV_MAX
  size_t at = 0;    // the first piece not yet sent whole
  size_t done = 0;  // how much of it is sent
  for (;;) {
    while (at < count && pieces[at].size == done) {
      ++at;
      done = 0;
    }
    if (at == count) return 0;
    iovec batch[kBatch];
    size_t k = 0;
    for (size_t i = at; i < count && k < kBatch; ++i) {
      const size_t skip = i == at ? done : 0;
      batch[k++] = {const_cast<char*>(static_cast<const char*>(pieces[i].data)) + skip, pieces[i].size - skip};
    }
    msghdr m{};
    m.msg_iov = batch;
    m.msg_iovlen = k;
    ssize_t r = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      pollfd w{fd, POLLOUT, 0};
      if (::poll(&w, 1, -1) < 0 && errno != EINTR) return -1;
      continue;
    }
    if (r == 0) {
      errno = EPIPE;
      return -1;
    }
    for (size_t sent = static_cast<size_t>(r); sent > 0;) {
      const size_t rest = pieces[at].size - done;
      if (sent < rest) {
        done += sent;
        break;
      }
      sent -= rest;
      ++at;
      done = 0;
    }
  }
}

}  // namespace plat
