#include "plat_wait.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

#include "plat_time.h"

namespace plat {

int waitAnyReadable(const int* fds, int n, int timeoutMs) {
  constexpr int kMax = 8;
  if (n < 1 || n > kMax) {
    errno = EINVAL;
    return -2;
  }
  pollfd p[kMax];
  for (int i = 0; i < n; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
  const int64_t deadline = timeoutMs < 0 ? 0 : monotonicMs() + timeoutMs;
  for (;;) {
    int left = -1;
    if (timeoutMs >= 0) {
      int64_t rest = deadline - monotonicMs();
      left = rest > 0 ? static_cast<int>(rest) : 0;
    }
    int r = ::poll(p, static_cast<nfds_t>(n), left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -2;
    if (r == 0) return -1;
    for (int i = 0; i < n; ++i) {
      if (p[i].revents != 0) return i;
    }
  }
}

FdEvent::FdEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void FdEvent::set() {
  uint64_t one = 1;
  // The counter only saturates after 2^64 - 2 sets; a failure leaves it set.
  ssize_t w = ::write(fd_.get(), &one, sizeof one);
  (void)w;
}

bool FdEvent::consume() {
  uint64_t count = 0;
  for (;;) {
    ssize_t r = ::read(fd_.get(), &count, sizeof count);
    if (r < 0 && errno == EINTR) continue;
    return r == static_cast<ssize_t>(sizeof count) && count > 0;
  }
}

}  // namespace plat
