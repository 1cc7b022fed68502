#include "plat_unix.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace plat {

namespace {

bool addressOf(const char* path, sockaddr_un& a) {
  a = sockaddr_un{};
  a.sun_family = AF_UNIX;
  const size_t n = path == nullptr ? 0 : std::strlen(path);
  if (n == 0 || n >= sizeof a.sun_path) {
    errno = n == 0 ? EINVAL : ENAMETOOLONG;
    return false;
  }
  std::memcpy(a.sun_path, path, n + 1);
  return true;
}

bool unixSocket(Fd& out, int flags = 0) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return false;
  out.reset(fd);
  return true;
}

bool connectTo(const Fd& sock, const sockaddr_un& a) {
  for (;;) {
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// What is at `path` now: nothing, a socket nobody listens on, a live
// listener, or something else (kept).
enum class AtPath { kNothing, kStale, kLive, kOther };

AtPath whatIsAt(const char* path, const sockaddr_un& a) {
  struct stat st;
  if (::lstat(path, &st) != 0) return errno == ENOENT ? AtPath::kNothing : AtPath::kOther;
  if (!S_ISSOCK(st.st_mode)) return AtPath::kOther;
  // A non-blocking connect: a live listener with a full queue answers
  // EAGAIN at once, and is live all the same.
  Fd probe;
  if (!unixSocket(probe, SOCK_NONBLOCK)) return AtPath::kOther;
  if (connectTo(probe, a)) return AtPath::kLive;
  if (errno == ECONNREFUSED) return AtPath::kStale;
  if (errno == ENOENT) return AtPath::kNothing;
  return errno == EAGAIN ? AtPath::kLive : AtPath::kOther;
}

}  // namespace

bool unixListen(const char* path, mode_t mode, gid_t group, int backlog, Fd& out) {
  sockaddr_un a;
  if (!addressOf(path, a)) return false;
  switch (whatIsAt(path, a)) {
    case AtPath::kNothing:
    case AtPath::kStale:
      break;
    case AtPath::kLive:
    case AtPath::kOther:
      errno = EADDRINUSE;
      return false;
  }
  // Bound under a name of its own, then moved into place whole.
  char temp[sizeof a.sun_path];
  if (std::snprintf(temp, sizeof temp, "%s.%ld", path, static_cast<long>(::getpid())) >=
      static_cast<int>(sizeof temp)) {
    errno = ENAMETOOLONG;
    return false;
  }
  sockaddr_un t;
  if (!addressOf(temp, t)) return false;
  Fd sock;
  if (!unixSocket(sock)) return false;
  (void)::unlink(temp);  // our own pid's leftover only
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) return false;
  auto fail = [&] {
    int err = errno;
    (void)::unlink(temp);
    errno = err;
    return false;
  };
  if (::chmod(temp, mode) != 0) return fail();
  if (group != static_cast<gid_t>(-1) && ::chown(temp, static_cast<uid_t>(-1), group) != 0) return fail();
  if (::listen(sock.get(), backlog) != 0) return fail();
  // A server that started since the check above wins: its file stays.
  if (whatIsAt(path, a) == AtPath::kLive) {
    errno = EADDRINUSE;
    return fail();
  }
  if (::rename(temp, path) != 0) return fail();
  out = std::move(sock);
  return true;
}

void unixUnlinkListener(const char* path) {
  sockaddr_un a;
  struct stat st;
  if (!addressOf(path, a) || ::lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  // Ours while the listener that answers there is this process; a socket
  // nobody answers on is stale whoever left it.
  Fd probe;
  if (!unixSocket(probe, SOCK_NONBLOCK)) return;
  if (connectTo(probe, a)) {
    ucred c{};
    socklen_t len = sizeof c;
    if (::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &c, &len) != 0 || c.pid != ::getpid()) return;
  } else if (errno != ECONNREFUSED) {
    return;
  }
  (void)::unlink(path);
}

bool unixConnectWithin(const char* path, int timeoutMs, Fd& out) {
  sockaddr_un a;
  if (!addressOf(path, a)) return false;
  Fd sock;
  if (!unixSocket(sock)) return false;
  // Linux applies the send time-out to a connect that waits for room in the
  // listener's queue.
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  if (timeoutMs > 0 && ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return false;
  if (!connectTo(sock, a)) {
    if (errno == EAGAIN || errno == EINPROGRESS) errno = ETIMEDOUT;
    return false;
  }
  timeval none{};
  if (timeoutMs > 0 && ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0) return false;
  out = std::move(sock);
  return true;
}

bool unixPeerUid(const Fd& conn, uid_t& out) {
  ucred c{};
  socklen_t len = sizeof c;
  if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &c, &len) != 0) return false;
  // A socket without a peer (never connected) reports no process.
  if (c.pid == 0 && c.uid == static_cast<uid_t>(-1)) {
    errno = ENOTCONN;
    return false;
  }
  out = c.uid;
  return true;
}

bool unixPeerClosed(const Fd& conn) {
  // A peer's close shuts both directions of our end (POLLHUP); its
  // shutdown(SHUT_WR) only the reading one (POLLRDHUP). We never shut our
  // own sending side while the peer's end matters.
  pollfd p{conn.get(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool isUnixSocket(const Fd& sock) {
  int domain = 0;
  socklen_t len = sizeof domain;
  return ::getsockopt(sock.get(), SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX;
}

}  // namespace plat
