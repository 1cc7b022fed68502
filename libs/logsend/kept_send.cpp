#include "kept_send.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "plat_net.h"
#include "plat_path.h"
#include "plat_fork.h"
#include "plat_time.h"
#include "zel_limits.h"
#include "zel_logrecord.h"

namespace zel::logsend {

namespace {

constexpr size_t kLostRecordLen = zel::kLogLengthDigits + zel::kLogLostDigits;
// The keep record, a lost record and the largest record, with a terminator.
constexpr size_t kKeptBufSize = zel::kLogLengthDigits + kLostRecordLen + zel::kLogRecordMax + 1;

// Static storage without destructors, as the one-record sender's: a thread
// still logging during exit touches nothing freed.
std::timed_mutex keptLock;
struct Kept {
  int fd = -1;             // the kept connection, or -1
  unsigned forks = 0;      // forkCount when it was made
  bool verified = false;   // its listener has been checked
  int64_t retryAfter = 0;  // no connect attempt before this (monotonic ms)
  char buf[kKeptBufSize];
  size_t pendingFrom = 0, pendingTo = 0;  // the unsent tail of a record in buf
};
Kept kept;  // guarded by keptLock
std::atomic<unsigned long> lost{0};
// Bumped in every child of a fork: a connection made before it is the
// parent's. Cheaper than asking the process's id at every record.
std::atomic<unsigned> forkCount{0};
std::once_flag forkHook;

void afterFork() { forkCount.fetch_add(1); }

int waitBoundMs() {
  static const int bound = plat::numberSetting(zel::kLogKeepWaitEnv, 1, 1000, zel::kLogKeepWaitMsDefault);
  return bound;
}

int leftMs(int64_t deadline) {
  const int64_t left = deadline - plat::monotonicMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

void closeKept() {
  plat::Fd(kept.fd).reset();
  kept.fd = -1;
  kept.pendingFrom = kept.pendingTo = 0;
}

enum class Connect { kDone, kLate, kNoReceiver };

void takeConnection(plat::Fd sock, bool verified) {
  std::call_once(forkHook, [] { plat::atForkChild(afterFork); });
  kept.fd = sock.release();
  kept.forks = forkCount.load();
  kept.verified = verified;
  std::memcpy(kept.buf, zel::kLogKeepRecord, zel::kLogLengthDigits);
  kept.pendingFrom = 0;
  kept.pendingTo = zel::kLogLengthDigits;
}

// A TCP connection whose listener the kernel could not name before the
// deadline (the receiver had not accepted it yet) is kept unchecked and
// checked again by the next call, rather than dropped: dropping it would
// leave the receiver one more dead connection to accept, and a burst of
// writers would feed it faster than it accepts. Nothing is sent on it
// before the check has passed.
Connect verifyKept(const KeptRoute& route, int64_t deadline) {
  plat::Fd view(kept.fd);  // borrowed: released below, never closed here
  const bool trusted = route.trusted(view, leftMs(deadline));
  const int err = errno;
  (void)view.release();
  if (trusted) {
    kept.verified = true;
    return Connect::kDone;
  }
  if (err == ETIMEDOUT) return Connect::kLate;
  closeKept();
  kept.retryAfter = plat::monotonicMs() + zel::kLogKeepRetryPauseMs;
  return Connect::kNoReceiver;
}

// The Unix socket where it is there, else the TCP port; the keep record
// goes first. kNoReceiver: nobody (trusted) listens; kLate: the receiver
// did not take the connection within the deadline.
Connect connectKept(const KeptRoute& route, int64_t deadline) {
  plat::Fd sock;
  if (route.connectLocal(leftMs(deadline), sock)) {
    takeConnection(std::move(sock), true);
    return Connect::kDone;
  }
  // There, but slow: each call waits its bound at most.
  if (errno == ETIMEDOUT) return Connect::kLate;
  if (plat::tcpSocket(sock) && plat::connectLoopbackWithin(sock, route.port, leftMs(deadline) + 1)) {
    takeConnection(std::move(sock), false);
    return verifyKept(route, deadline);
  }
  if (errno == ETIMEDOUT) return Connect::kLate;
  kept.retryAfter = plat::monotonicMs() + zel::kLogKeepRetryPauseMs;
  return Connect::kNoReceiver;
}

// "99997" and the count in ten digits (a count beyond them is cut to the
// largest: no process loses ten thousand million records).
void putLostRecord(char* out, unsigned long count) {
  std::memcpy(out, zel::kLogLostRecord, zel::kLogLengthDigits);
  if (count > 9999999999UL) count = 9999999999UL;
  for (size_t i = kLostRecordLen; i > zel::kLogLengthDigits; --i) {
    out[i - 1] = static_cast<char>('0' + count % 10);
    count /= 10;
  }
}

enum class Flush { kDone, kLate, kGone };

// Sends buf[pendingFrom, pendingTo) by the deadline.
Flush flushPending(int64_t deadline) {
  while (kept.pendingFrom < kept.pendingTo) {
    const long r = plat::sendSomeNow(kept.fd, kept.buf + kept.pendingFrom, kept.pendingTo - kept.pendingFrom);
    if (r > 0) {
      kept.pendingFrom += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Flush::kGone;
    switch (plat::waitSendable(kept.fd, leftMs(deadline))) {
      case plat::SendReady::kReady:
        break;
      case plat::SendReady::kTimedOut:
        return Flush::kLate;
      case plat::SendReady::kGone:
      case plat::SendReady::kFailed:
        return Flush::kGone;
    }
  }
  kept.pendingFrom = kept.pendingTo = 0;
  return Flush::kDone;
}

// The receiver closed while nothing of a record was on its way: checked
// before a record is put in front of it, so no record is sent into a
// connection that nobody reads.
bool keptConnectionGone() { return plat::waitSendable(kept.fd, 0) == plat::SendReady::kGone; }

// A connection not had in time costs the record; no receiver at all sends
// it the one-record way.
KeptResult failedConnect(Connect c) {
  if (c == Connect::kLate) {
    lost.fetch_add(1);
    return KeptResult::kLost;
  }
  return KeptResult::kNoReceiver;
}

}  // namespace

KeptResult sendKept(const KeptRoute& route, const char* name, const char* message) {
  if (name == nullptr || message == nullptr) return KeptResult::kRefused;
  const size_t messageLen = strnlen(message, zel::kLogMessageMax + 1);
  if (messageLen > zel::kLogMessageMax) return KeptResult::kRefused;
  const std::string_view nameView(name, strnlen(name, zel::kLogNameWidth));

  const int64_t deadline = plat::monotonicMs() + waitBoundMs();
  std::unique_lock<std::timed_mutex> guard(keptLock, std::defer_lock);
  if (!guard.try_lock_for(std::chrono::milliseconds(waitBoundMs()))) {
    lost.fetch_add(1);
    return KeptResult::kLost;
  }
  // A forked child shares its parent's connection: it must not write into
  // the parent's stream. Its own records go over one of its own.
  if (kept.fd >= 0 && kept.forks != forkCount.load()) {
    closeKept();    // the child's copy only
    lost.store(0);  // the parent's to report
  }
  // A TCP connection still to be checked: nothing goes on it before.
  if (kept.fd >= 0 && !kept.verified) {
    const Connect c = verifyKept(route, deadline);
    if (c != Connect::kDone) return failedConnect(c);
  }
  // The tail of a record cut off by an earlier call's bound comes first.
  if (kept.fd >= 0 && kept.pendingFrom < kept.pendingTo) {
    const Flush f = flushPending(deadline);
    if (f == Flush::kLate) {
      lost.fetch_add(1);
      return KeptResult::kLost;
    }
    if (f == Flush::kGone) {
      // The record whose tail it was (no record is as short as the keep
      // record, which may be all that was left).
      if (kept.pendingTo > zel::kLogLengthDigits) lost.fetch_add(1);
      closeKept();
    }
  }
  if (kept.fd >= 0 && keptConnectionGone()) closeKept();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (kept.fd < 0) {
      if (plat::monotonicMs() < kept.retryAfter) return KeptResult::kNoReceiver;
      const Connect c = connectKept(route, deadline);
      if (c != Connect::kDone) return failedConnect(c);
    }
    char stamp[zel::kTimeStampLen + 1];
    plat::sjisTimeStamp(stamp);
    const size_t base = kept.pendingTo;  // the keep record of a new connection
    size_t at = base;
    const unsigned long report = lost.exchange(0);
    if (report > 0) {
      putLostRecord(kept.buf + at, report);
      at += kLostRecordLen;
    }
    const size_t len =
        zel::formatLogRecord(kept.buf + at, kKeptBufSize - at, stamp, nameView, std::string_view(message, messageLen));
    if (len == 0) {
      lost.fetch_add(report);
      return KeptResult::kRefused;
    }
    kept.pendingTo = at + len;
    switch (flushPending(deadline)) {
      case Flush::kDone:
        return KeptResult::kSent;
      case Flush::kLate:
        // Under way: the next call finishes it, so the stream stays whole.
        if (kept.pendingFrom > base) return KeptResult::kSent;
        // Nothing of it went: it is counted, and only the keep record (if
        // any) is still to go.
        kept.pendingTo = base;
        lost.fetch_add(report + 1);
        return KeptResult::kLost;
      case Flush::kGone:
        // Nobody reads what went into this connection: once more on a new
        // one, if the bound leaves time.
        closeKept();
        lost.fetch_add(report);
        if (leftMs(deadline) == 0) break;
        continue;
    }
    break;
  }
  lost.fetch_add(1);
  return KeptResult::kLost;
}

}  // namespace zel::logsend
