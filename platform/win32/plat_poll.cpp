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
// The longest one poll of a copy of the list lasts (see wait()).
constexpr int kSliceMs = 50;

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
  std::lock_guard<std::mutex> g(lock_);
  watches_.clear();
  return true;
}

bool Poller::add(int fd, uint64_t key) {
  std::lock_guard<std::mutex> g(lock_);
  watches_.push_back({fd, key, false, false, true});
  return true;
}

bool Poller::addHangup(int fd, uint64_t key) {
  std::lock_guard<std::mutex> g(lock_);
  watches_.push_back({fd, key, true, false, true});
  return true;
}

bool Poller::addHangupOnce(int fd, uint64_t key) {
  std::lock_guard<std::mutex> g(lock_);
  watches_.push_back({fd, key, true, true, true});
  return true;
}

bool Poller::rearmHangupOnce(int fd, uint64_t key) {
  std::lock_guard<std::mutex> g(lock_);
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
  std::lock_guard<std::mutex> g(lock_);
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
  std::lock_guard<std::mutex> g(lock_);
  watches_.erase(std::remove_if(watches_.begin(), watches_.end(), [fd](const Watch& w) { return w.fd == fd; }),
                 watches_.end());
}

// A one-shot watch that was reported rests until armed again; the wait
// reports from a copy, so the rest is set in the list itself, and only if
// the watch there is still the arming that was reported (same key).
void Poller::disarm(const Watch& reported) {
  std::lock_guard<std::mutex> g(lock_);
  for (Watch& w : watches_) {
    if (w.fd == reported.fd && w.once && w.key == reported.key) w.armed = false;
  }
}

// A socket removed and closed by another thread while its copy was being
// polled fails the whole WSAPoll (WSAENOTSOCK): the poll is made again with
// the list as it is now, and a failure that stays is an error. A watch that
// another thread adds or arms while a copy is polled is not in that copy:
// the wait goes in slices of kSliceMs, each on the list as it is then, so
// it is looked at within a slice (epoll sees it at once).
int Poller::wait(Event* out, int max, int timeoutMs) {
  const int64_t deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
  int retries = 0;
  for (;;) {
    int sliceMs = kSliceMs;
    if (deadline >= 0) {
      const int64_t left = deadline - monotonicMs();
      sliceMs = left <= 0 ? 0 : (left < kSliceMs ? static_cast<int>(left) : kSliceMs);
    }
    const int n = waitOnce(out, max, sliceMs);
    if (n < 0 && errno == ENOTSOCK && ++retries <= 3) continue;
    if (n != 0 || sliceMs == 0) return n;
  }
}

int Poller::waitOnce(Event* out, int max, int timeoutMs) {
  std::vector<Watch> watches;
  {
    std::lock_guard<std::mutex> g(lock_);
    watches = watches_;
  }
  std::vector<WSAPOLLFD> polled;
  std::vector<const Watch*> of;
  polled.reserve(watches.size());
  int n = 0;
  bool recheck = false;
  int waitMs = timeoutMs;
  for (const Watch& w : watches) {
    if (!w.armed) continue;
    if (w.hangupOnly && hasData(w.fd)) {
      if (hungUp(w.fd) && n < max) {
        out[n++] = {w.key, true};
        if (w.once) disarm(w);
      }
      recheck = true;
      continue;
    }
    polled.push_back({win32::sock(w.fd), POLLRDNORM, 0});
    of.push_back(&w);
  }
  if (n > 0) waitMs = 0;
  if (recheck && (waitMs < 0 || waitMs > kHangupRecheckMs)) waitMs = kHangupRecheckMs;
  if (polled.empty()) {
    if (n == 0) sleepMs(waitMs < 0 ? kHangupRecheckMs : waitMs);
    return n;
  }
  int r = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), waitMs);
  if (r < 0) {
    const int e = ::WSAGetLastError();
    errno = e == WSAENOTSOCK ? ENOTSOCK : win32::errnoOfWsa(e);
    return n > 0 ? n : -1;
  }
  for (size_t i = 0; i < polled.size() && n < max; ++i) {
    if ((polled[i].revents & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    const Watch& w = *of[i];
    // Data alone does not wake a hangup-only watch; readable with nothing
    // to read is the peer's end. Never a peek, which would block the loop
    // on a socket whose data another thread (a kept session) took after the
    // poll: that case is reported too, and the caller checks the end again.
    if (w.hangupOnly && (polled[i].revents & (POLLHUP | POLLERR)) == 0 && hasData(w.fd)) continue;
    out[n++] = {w.key, true};
    if (w.once) disarm(w);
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
