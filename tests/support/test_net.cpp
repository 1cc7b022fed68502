// Loopback clients and servers of the tests, on the platform layer's
// sockets, so the same helpers serve every system.
#include <cerrno>
#include <cstring>
#include <chrono>

#include "plat_fd.h"
#include "plat_net.h"
#include "plat_peer.h"
#include "plat_unix.h"
#include "test_support.h"
#include "zel_limits.h"

namespace zt {

namespace {
void closeFd(int fd) { plat::closeDescriptor(fd); }

// Reads what arrives within the time-out, at most `limit` bytes.
std::string readUpTo(int fd, size_t limit, int timeoutMs) {
  std::string out;
  int left = scaled(timeoutMs);
  char buf[16384];
  while (out.size() < limit && left > 0) {
    bool ready = plat::waitReadable(fd, 50);
    left -= 50;
    if (!ready) continue;
    size_t want = std::min(sizeof buf, limit - out.size());
    long n = plat::receiveSome(fd, buf, want);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}
}  // namespace

int connectPort(int port) {
  plat::Fd fd;
  if (!plat::tcpSocket(fd) || !plat::connectLoopback(fd, static_cast<uint16_t>(port))) return -1;
  return fd.release();
}

int connectUnix(const std::string& path) {
  plat::Fd fd;
  if (!plat::unixConnectWithin(path.c_str(), scaled(2000), fd)) return -1;
  return fd.release();
}

int listenPort(int port) {
  plat::Fd fd;
  if (!plat::tcpSocket(fd) || !plat::bindLoopback(fd, static_cast<uint16_t>(port)) || !plat::listenOn(fd, 8)) {
    return -1;
  }
  return fd.release();
}

bool waitForPort(int port, int timeoutMs) {
  return waitUntil(
      [port] {
        int fd = connectPort(port);
        if (fd < 0) return false;
        closeFd(fd);
        return true;
      },
      timeoutMs);
}

bool portFree(int port) {
  plat::Fd fd;
  return plat::tcpSocket(fd) && plat::bindLoopback(fd, static_cast<uint16_t>(port));
}

bool sendBytes(int fd, const std::string& bytes) {
  return bytes.empty() || plat::sendAll(fd, bytes.data(), bytes.size()) == 0;
}

std::string readToClose(int fd, int timeoutMs) { return readUpTo(fd, SIZE_MAX, timeoutMs); }
std::string readExactly(int fd, size_t n, int timeoutMs) { return readUpTo(fd, n, timeoutMs); }

std::string readLogRecord(int fd, int timeoutMs) {
  std::string digits = readExactly(fd, zel::kLogLengthDigits, timeoutMs);
  // The stop record consists of digits too, so it must be caught before it is taken for a body
  // length. An ordinary "00012" leads to a read of 12 more bytes, 17 in all.
  if (digits.size() < zel::kLogLengthDigits || digits == zel::kLogStopRecord) return digits;
  for (char c : digits) {
    if (c < '0' || c > '9') return digits;
  }
  return digits + readExactly(fd, std::stoul(digits), timeoutMs);
}

bool closeAfterServer(int fd, int timeoutMs) {
  const bool closed = plat::awaitPeerClose(fd, scaled(timeoutMs));
  closeFd(fd);
  return closed;
}

void shutdownSending(int fd) { plat::shutdownSending(fd); }

void closeSocket(int fd) { closeFd(fd); }

bool waitAccepted(int fd, int timeoutMs) {
  plat::Fd borrowed(fd);
  uid_t owner;
  const bool ok = plat::tcpListenerUid(borrowed, owner, scaled(timeoutMs));
  // The caller still owns fd, so the wrapper has to give it up before it goes out of scope.
  borrowed.release();
  return ok;
}

CaptureServer::CaptureServer(int port) {
  plat::Fd fd;
  if (!plat::tcpSocket(fd) || !plat::bindLoopback(fd, static_cast<uint16_t>(port)) || !plat::listenOn(fd, 16)) return;
  fd_ = fd.release();
  acceptor_ = std::thread([this] { acceptLoop(); });
}

CaptureServer::~CaptureServer() {
  if (fd_ < 0) return;
  plat::Fd listener(fd_);
  plat::shutdownListener(listener);  // ends the acceptor's accept()
  acceptor_.join();
  for (int c : accepted_) closeFd(c);
}

void CaptureServer::acceptLoop() {
  plat::Fd listener(fd_);  // borrowed: the destructor closes it
  for (;;) {
    plat::Fd c;
    if (!plat::acceptOn(listener, c)) {
      if (errno == ECONNABORTED) continue;
      break;  // shut down
    }
    std::lock_guard<std::mutex> guard(lock_);
    accepted_.push_back(c.release());
    arrived_.notify_all();
  }
  (void)listener.release();
}

int CaptureServer::nextAccepted(int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // The condition looks at the queue first, so a connection that came before this call is taken at
  // once. The lock is free during the wait, which lets the acceptor add to the queue.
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
  closeFd(c);
  return got;
}

std::string CaptureServer::acceptRecord(int timeoutMs) {
  int c = nextAccepted(timeoutMs);
  if (c < 0) return {};
  std::string got = readLogRecord(c, timeoutMs);
  // Bytes the writer sent beyond the record are there by now (loopback):
  // they are returned too, so a check of the exact record sees them.
  char extra[256];
  for (long n; (n = plat::peekAvailable(c, extra, sizeof extra)) > 0;) {
    n = plat::receiveSome(c, extra, static_cast<size_t>(n));
    if (n <= 0) break;
    got.append(extra, static_cast<size_t>(n));
  }
  closeFd(c);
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
  closeFd(c);
  return got;
}

}  // namespace zt
