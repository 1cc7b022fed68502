#include "plat_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat_time.h"

namespace plat {

namespace {

// A socket address for `path`. sun_path holds 107 characters, less than an
// installation root may have: a longer path is reached through an open
// descriptor of its folder (/proc/self/fd/N/name), kept open in dirFd for as
// long as the address is used.
bool socketAddress(const std::string& path, sockaddr_un& addr, Fd& dirFd) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  dirFd.reset(fd);
  int n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", fd, path.c_str() + slash + 1);
  if (n < 0 || static_cast<size_t>(n) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

bool newSocket(Fd& out) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  out.reset(fd);
  return true;
}

// The address of path and a fresh socket for it; dirFd keeps the folder
// the address may name through /proc open for as long as the socket uses it.
bool socketFor(const std::string& path, sockaddr_un& addr, Fd& dirFd, Fd& sock) {
  return socketAddress(path, addr, dirFd) && newSocket(sock);
}

bool connectTo(const std::string& path, Fd& out) {
  sockaddr_un addr;
  Fd dirFd, sock;
  if (!socketFor(path, addr, dirFd, sock)) return false;
  while (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return false;
  }
  out = std::move(sock);
  return true;
}

// Waits for `events` on fd. kOk when ready (or the peer hung up, which the
// following call reports), kTimeout, or kFailed.
PipeResult waitFor(int fd, short events, int timeoutMs) {
  if (timeoutMs < 0) return PipeResult::kOk;  // the blocking call itself waits
  int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    int64_t left = deadline - monotonicMs();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return PipeResult::kOk;
    if (r == 0) {
      errno = ETIMEDOUT;
      return PipeResult::kTimeout;
    }
    if (errno != EINTR) return PipeResult::kFailed;
  }
}

bool trustedPeer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

PipeResult brokenOr(PipeResult other) {
  if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
    errno = EPIPE;
    return PipeResult::kBroken;
  }
  return other;
}

// After a send or receive that failed with errno: kOk to try it again (it
// was interrupted, or the pipe became ready within what is left of the
// deadline, which the first wait sets), else the result to return.
PipeResult retryAfter(int fd, short events, int timeoutMs, int64_t& deadline) {
  if (errno == EINTR) return PipeResult::kOk;
  if (errno != EAGAIN) return brokenOr(PipeResult::kFailed);
  if (timeoutMs < 0) return PipeResult::kOk;  // a blocking socket: only a receive guard gets here
  if (deadline < 0) deadline = monotonicMs() + timeoutMs;
  int64_t left = deadline - monotonicMs();
  return waitFor(fd, events, left < 0 ? 0 : static_cast<int>(left));
}

}  // namespace

bool pipeListen(const std::string& path, Fd& out) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (::mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  sockaddr_un addr;
  Fd dirFd, sock;
  if (!socketFor(path, addr, dirFd, sock)) return false;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EADDRINUSE) return false;
    // A listener that answers is live: never take its name. A refused
    // connect means the file is a leftover whose owner is gone.
    Fd probe;
    if (connectTo(path, probe)) {
      errno = EADDRINUSE;
      return false;
    }
    if (errno != ECONNREFUSED) return false;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  }
  // Only this account may connect; until listen() nobody can, so the mode
  // is set before anyone could reach the socket.
  if (::chmod(path.c_str(), 0600) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    errno = err;
    return false;
  }
  // One worker per pipe; a backlog of 1 is all a single instance needs.
  if (::listen(sock.get(), 1) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    errno = err;
    return false;
  }
  out = std::move(sock);
  return true;
}

PipeResult pipeAccept(const Fd& listener, Fd& out, int timeoutMs) {
  int64_t deadline = timeoutMs < 0 ? 0 : monotonicMs() + timeoutMs;
  for (;;) {
    int left = -1;
    if (timeoutMs >= 0) {
      int64_t l = deadline - monotonicMs();
      left = l < 0 ? 0 : static_cast<int>(l);
    }
    PipeResult w = waitFor(listener.get(), POLLIN, left);
    if (w != PipeResult::kOk) return w;
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return PipeResult::kFailed;
    }
    Fd conn(fd);
    if (!trustedPeer(conn.get())) continue;  // turned away; keep waiting for ours
    out = std::move(conn);
    return PipeResult::kOk;
  }
}

bool pipeConnect(const std::string& path, Fd& out) { return connectTo(path, out); }

// Both transfers try the call first and wait only when it would block: a
// job pipe carries one small message at a time, so the wait is almost never
// needed and a poll before every call would double the system calls.
PipeResult pipeWrite(const Fd& pipe, const void* data, size_t n, int timeoutMs) {
  if (n == 0) {
    // An empty message would read as end of file on the other side.
    errno = EINVAL;
    return PipeResult::kFailed;
  }
  const int flags = MSG_NOSIGNAL | MSG_EOR | (timeoutMs >= 0 ? MSG_DONTWAIT : 0);
  int64_t deadline = -1;  // set at the first wait
  for (;;) {
    ssize_t r = ::send(pipe.get(), data, n, flags);
    if (r >= 0) return PipeResult::kOk;  // a seqpacket send is all or nothing
    PipeResult w = retryAfter(pipe.get(), POLLOUT, timeoutMs, deadline);
    if (w != PipeResult::kOk) return w;
  }
}

PipeResult pipeRead(const Fd& pipe, void* buf, size_t cap, size_t& got, int timeoutMs) {
  const int flags = timeoutMs >= 0 ? MSG_DONTWAIT : 0;
  int64_t deadline = -1;  // set at the first wait
  for (;;) {
    ssize_t r = ::recv(pipe.get(), buf, cap, flags);
    if (r > 0) {
      got = static_cast<size_t>(r);
      return PipeResult::kOk;
    }
    if (r == 0) {
      errno = EPIPE;
      return PipeResult::kBroken;
    }
    PipeResult w = retryAfter(pipe.get(), POLLIN, timeoutMs, deadline);
    if (w != PipeResult::kOk) return w;
  }
}

PipeResult pipeFlush(const Fd& pipe, int timeoutMs) {
  // What the peer has not read yet stays charged to our send queue.
  int64_t deadline = monotonicMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int pending = 0;
    if (::ioctl(pipe.get(), SIOCOUTQ, &pending) != 0) return PipeResult::kFailed;
    if (pending == 0) return PipeResult::kOk;
    if (timeoutMs >= 0 && monotonicMs() >= deadline) {
      errno = ETIMEDOUT;
      return PipeResult::kTimeout;
    }
    sleepMs(1);
  }
}

void pipeBreak(const Fd& pipe) {
  int saved = errno;
  (void)::shutdown(pipe.get(), SHUT_RDWR);
  errno = saved;
}

void pipeRemove(const std::string& path) {
  int saved = errno;
  ::unlink(path.c_str());
  errno = saved;
}

}  // namespace plat
