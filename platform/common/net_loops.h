// The loops of plat_net written once over the system's calls: send-all /
// receive-all with the empty-transfer rule, and the connect retries.
#ifndef ZEL_PLATFORM_COMMON_NET_LOOPS_H
#define ZEL_PLATFORM_COMMON_NET_LOOPS_H

#include <cerrno>
#include <cstddef>
#include <functional>
#include <utility>

#include "plat_net.h"
#include "plat_time.h"
#include "zel_limits.h"

namespace plat::loops {

// One loop for both directions: `step` moves bytes once and returns what
// send/recv returned.
template <typename Step>
int transferAll(size_t n, Step step) {
  size_t total = 0;
  int empty = 0;
  while (total < n) {
    const auto r = step(total, n - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      if (empty >= zel::kEmptyTransferLimit) {
        errno = EPIPE;  // the peer has closed: no errno of its own, and the caller logs one
        return -1;
      }
      sleepMs(zel::kEmptyTransferPauseMs);
      ++empty;
      continue;
    }
    total += static_cast<size_t>(r);
  }
  return 0;
}

// The retry loop of both connect-with-retry calls; `attempt` connects a
// fresh socket once.
template <typename Attempt>
ConnectResult connectRetrying(int retries, int pauseMs, Fd& out, const std::function<void(int, int)>& onConnectFailure,
                              Attempt attempt) {
  for (int n = 0;; ++n) {
    Fd sock;
    if (!tcpSocket(sock)) return ConnectResult::kSocketFailed;
    if (attempt(sock)) {
      out = std::move(sock);
      return ConnectResult::kConnected;
    }
    int err = errno;
    sock.reset();
    if (onConnectFailure) onConnectFailure(n, err);
    if (n >= retries) {
      errno = err;
      return ConnectResult::kConnectFailed;
    }
    sleepMs(pauseMs);
  }
}

}  // namespace plat::loops

#endif
