// Readiness of many sockets at once through WSAPoll. Windows has no
// signals to take as descriptors: SIGHUP (reopen the log after rotation)
// and SIGTERM have no Windows form here and are refused with ENOSYS; their
// callers go on without them. The order to cancel a database call is the
// same: not on this platform (ENOSYS), the call then runs to its end.
#include "plat_poll.h"

#include <algorithm>
#include <cerrno>

#include "plat_time.h"
#include "win_error.h"

namespace plat {

namespace {

// A hangup-only watch whose socket holds unread data cannot wait in
// WSAPoll (it would report the data at once, every time): it is looked at
// again after this many ms instead.
constexpr int kHangupRecheckMs = 50;

bool peerEnded(int fd) {
  char c;
  int r = ::recv(win32::sock(fd), &c, 1, MSG_PEEK);
  return r == 0 || (r < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

// Windows reports the peer's FIN as POLLHUP, also behind unread data.
bool hungUp(int fd) {
  WSAPOLLFD p{win32::sock(fd), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool hasData(int fd) {
  u_long n = 0;
  return ::ioctlsocket(win32::sock(fd), FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

bool Poller::open() {
  win32::ensureWinsock();
  watches_.clear();
  return true;
}

bool Poller::add(int fd, uint64_t key) {
  watches_.push_back({fd, key, false, false, true});
  return true;
}

bool Poller::addHangup(int fd, uint64_t key) {
  watches_.push_back({fd, key, true, false, true});
  return true;
}

bool Poller::addHangupOnce(int fd, uint64_t key) {
  watches_.push_back({fd, key, true, true, true});
  return true;
}

bool Poller::rearmHangupOnce(int fd, uint64_t key) {
  for (Watch& w : watches_) {
    if (w.fd == fd && w.once) {
      w.key = key;
      w.armed = true;
      return true;
    }
  }
  errno = ENOENT;
  return false;
}

bool Poller::changeToHangup(int fd, uint64_t key) {
  for (Watch& w : watches_) {
    if (w.fd == fd) {
      w.key = key;
      w.hangupOnly = true;
      return true;
    }
  }
  errno = ENOENT;
  return false;
}

void Poller::remove(int fd) {
  watches_.erase(std::remove_if(watches_.begin(), watches_.end(), [fd](const Watch& w) { return w.fd == fd; }),
                 watches_.end());
}

int Poller::wait(Event* out, int max, int timeoutMs) {
  std::vector<WSAPOLLFD> polled;
  std::vector<Watch*> of;
  polled.reserve(watches_.size());
  int n = 0;
  bool recheck = false;
  for (Watch& w : watches_) {
    if (!w.armed) continue;
    if (w.hangupOnly && hasData(w.fd)) {
      if (hungUp(w.fd) && n < max) {
        out[n++] = {w.key, true};
        if (w.once) w.armed = false;
      }
      recheck = true;
      continue;
    }
    polled.push_back({win32::sock(w.fd), POLLRDNORM, 0});
    of.push_back(&w);
  }
  if (n > 0) timeoutMs = 0;
  if (recheck && (timeoutMs < 0 || timeoutMs > kHangupRecheckMs)) timeoutMs = kHangupRecheckMs;
  if (polled.empty()) {
    if (n == 0) sleepMs(timeoutMs < 0 ? kHangupRecheckMs : timeoutMs);
    return n;
  }
  int r = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs);
  if (r < 0) {
    errno = win32::errnoOfWsa(::WSAGetLastError());
    return n > 0 ? n : -1;
  }
  for (size_t i = 0; i < polled.size() && n < max; ++i) {
    if ((polled[i].revents & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    Watch& w = *of[i];
    // Data alone does not wake a hangup-only watch.
    if (w.hangupOnly && (polled[i].revents & (POLLHUP | POLLERR)) == 0 && !peerEnded(w.fd)) continue;
    out[n++] = {w.key, true};
    if (w.once) w.armed = false;
  }
  return n;
}

bool hangupDescriptor(Fd&) {
  errno = ENOSYS;
  return false;
}

void consumeHangup(const Fd&) {}

bool terminationDescriptor(Fd&) {
  errno = ENOSYS;
  return false;
}

bool callCancelDescriptor(Fd&) {
  errno = ENOSYS;
  return false;
}

void consumeCallCancel(const Fd&) {}

bool sendCallCancel(int) {
  errno = ENOSYS;
  return false;
}

}  // namespace plat
