#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>

#include "plat_fd.h"
#include "plat_peer.h"
#include "test_support.h"
#include "zel_limits.h"

namespace zt {

namespace {
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Reads what arrives within the time-out, at most `limit` bytes.
std::string readUpTo(int fd, size_t limit, int timeoutMs) {
  std::string out;
  int left = scaled(timeoutMs);
  char buf[16384];
  while (out.size() < limit && left > 0) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 50);
    left -= 50;
    if (r <= 0) continue;
    size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = recv(fd, buf, want, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}
}  // namespace

int connectPort(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int connectUnix(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int listenPort(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool waitForPort(int port, int timeoutMs) {
  return waitUntil(
      [port] {
        int fd = connectPort(port);
        if (fd < 0) return false;
        close(fd);
        return true;
      },
      timeoutMs);
}

bool portFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(port);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

bool sendBytes(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string readToClose(int fd, int timeoutMs) { return readUpTo(fd, SIZE_MAX, timeoutMs); }
std::string readExactly(int fd, size_t n, int timeoutMs) { return readUpTo(fd, n, timeoutMs); }

std::string readLogRecord(int fd, int timeoutMs) {
  std::string digits = readExactly(fd, zel::kLogLengthDigits, timeoutMs);
  if (digits.size() < zel::kLogLengthDigits || digits == zel::kLogStopRecord) return digits;
  for (char c : digits) {
    if (c < '0' || c > '9') return digits;
  }
  return digits + readExactly(fd, std::stoul(digits), timeoutMs);
}

bool closeAfterServer(int fd, int timeoutMs) {
  bool closed = false;
  if (::shutdown(fd, SHUT_WR) == 0) {
    pollfd p{fd, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled(timeoutMs));
    char sink[256];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      ssize_t n = ::recv(fd, sink, sizeof sink, 0);
      if (n <= 0) {
        closed = n == 0;
        break;
      }
    }
  }
  ::close(fd);
  return closed;
}

bool waitAccepted(int fd, int timeoutMs) {
  plat::Fd borrowed(fd);
  uid_t owner;
  const bool ok = plat::tcpListenerUid(borrowed, owner, scaled(timeoutMs));
  borrowed.release();
  return ok;
}

CaptureServer::CaptureServer(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

CaptureServer::~CaptureServer() {
  if (fd_ < 0) return;
  shutdown(fd_, SHUT_RDWR);  // ends the acceptor's accept()
  acceptor_.join();
  for (int c : accepted_) close(c);
  close(fd_);
}

void CaptureServer::acceptLoop() {
  for (;;) {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    std::lock_guard<std::mutex> guard(lock_);
    accepted_.push_back(c);
    arrived_.notify_all();
  }
}

int CaptureServer::nextAccepted(int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!arrived_.wait_for(guard, std::chrono::milliseconds(scaled(timeoutMs)), [this] { return !accepted_.empty(); })) {
    return -1;
  }
  int c = accepted_.front();
  accepted_.pop_front();
  return c;
}

std::string CaptureServer::acceptOne(int timeoutMs) {
  int c = nextAccepted(timeoutMs);
  if (c < 0) return {};
  std::string got = readToClose(c, timeoutMs);
  close(c);
  return got;
}

std::string CaptureServer::acceptRecord(int timeoutMs) {
  int c = nextAccepted(timeoutMs);
  if (c < 0) return {};
  std::string got = readLogRecord(c, timeoutMs);
  // Bytes the writer sent beyond the record are there by now (loopback):
  // they are returned too, so a check of the exact record sees them.
  char extra[256];
  for (ssize_t n; (n = recv(c, extra, sizeof extra, MSG_DONTWAIT)) > 0;) got.append(extra, static_cast<size_t>(n));
  close(c);
  return got;
}

std::string CaptureServer::acceptAnswering(const std::vector<std::string>& withPayload,
                                           const std::function<std::string(const std::string&)>& answer,
                                           int timeoutMs) {
  int c = nextAccepted(timeoutMs);
  if (c < 0) return {};
  std::string got;
  for (;;) {
    std::string head = readExactly(c, 32, timeoutMs);
    got += head;
    if (head.size() < 32) break;
    std::string command = head.substr(0, 8);
    bool hasPayload = false;
    for (const auto& w : withPayload) hasPayload = hasPayload || w == command;
    if (hasPayload) {
      size_t n = std::stoul(head.substr(8, 8));
      std::string payload = readExactly(c, n, timeoutMs);
      got += payload;
      if (payload.size() < n) break;
    }
    std::string reply = answer(command);
    if (!reply.empty() && !sendBytes(c, reply)) break;
  }
  close(c);
  return got;
}

}  // namespace zt
