#include "escort_link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "access_client.h"
#include "local_socket.h"
#include "plat_net.h"
#include "plat_time.h"
#include "zel_limits.h"

namespace zel::cgicom {

namespace {

// Waits shorter than this count as this (0 would mean no limit).
int remainingMs(int64_t deadline) {
  const int64_t left = deadline - plat::monotonicMs();
  return left > 1 ? static_cast<int>(left) : 1;
}

// A request sent again after the escort ended a kept connection: at most
// this often, so a listener that keeps answering "KEEPEND_" cannot loop us.
constexpr int kResendsMax = 2;


constexpr int kWaitSlackMs = 20;
// What one receive takes of a reply: a whole message buffer.
constexpr size_t kInboxSize = zel::kMessageBufSize;

}  // namespace

bool EscortLink::stillOpen() const {
  char probe;
  const long n = plat::peekAvailable(conn_.get(), &probe, 1);
  // Nothing waiting: open. Closed, broken, or anything unasked for (the
  // escort's end notice): not to be used.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void EscortLink::dropConnection() {
  conn_.reset();
  waitSetMs_ = 0;
  inboxHave_ = inboxTaken_ = 0;
}

void EscortLink::armReceiveWait(int64_t deadlineMs) {
  const int left = remainingMs(deadlineMs);
  if (waitSetMs_ > 0 && waitSetMs_ <= left && waitSetMs_ >= left - kWaitSlackMs) return;
  // Half the slack below the time left, so small differences between one
  // request's wait and the next do not set it again.
  const int wait = std::max(1, left - kWaitSlackMs / 2);
  if (plat::setReceiveTimeout(conn_, wait)) waitSetMs_ = wait;
}

EscortLink::Step EscortLink::connect(const Attempts& attempts) {
  granted_ = false;
  dropConnection();
  for (int attempt = 0;; ++attempt) {
    // The Unix socket first: the listener's account comes with the connect
    // (SO_PEERCRED), and the escort learns ours the same way.
    if (zel::access::connectLocal(zel::kPortEscort, zel::kLocalConnectWaitMs, conn_, listener_)) return Step::kHeaderIn;
    if (errno == EACCES) return Step::kUntrusted;  // another account's listener: nothing sent
    switch (plat::connectWithRetry(zel::kPortEscort, 0, 0, conn_)) {
      case plat::ConnectResult::kConnected:
        // Whoever listens must be the system itself: another account that
        // took the port of a stopped system would read the request (a
        // logon, say) and could answer it.
        if (!zel::access::listenerTrusted(conn_, listener_)) {
          conn_.reset();
          return Step::kUntrusted;
        }
        return Step::kHeaderIn;
      case plat::ConnectResult::kSocketFailed:
        return Step::kSocketFailed;
      case plat::ConnectResult::kConnectFailed:
        break;
    }
    if (attempt >= attempts.retries) return Step::kNoListener;
    plat::sleepMs(attempts.pauseMs);
  }
}

EscortLink::Step EscortLink::request(const char* command, char* message, size_t length, const Attempts& attempts,
                                     int64_t deadlineMs, zel::MessageHeader& reply) {
  for (int resends = 0;; ++resends) {
    if (conn_.valid() && !(granted_ && stillOpen())) dropConnection();
    const bool reused = conn_.valid();
    if (!reused) {
      const Step s = connect(attempts);
      if (s != Step::kHeaderIn) return s;
    }
    zel::formatHeader(message, command, static_cast<long>(length), 0, keep_ ? zel::kReservedKeep : zel::kReservedField);
    if (plat::sendAll(conn_.get(), message, zel::kHeaderSize + length) != 0) {
      dropConnection();
      // A message not sent whole is never served: on a kept connection
      // that the escort closed meanwhile, it goes out once more.
      if (reused && resends < kResendsMax) continue;
      return Step::kSendFailed;
    }
    if (!receiveHeader(deadlineMs)) {
      const int err = errno;
      dropConnection();
      errno = err;
      return Step::kHeaderFailed;
    }
    zel::parseHeader(inbox_.get(), reply);
    if (zel::isCommand(reply, zel::kCmdKeepEnd)) {
      // The escort ended the idle connection before it read this request.
      dropConnection();
      if (resends < kResendsMax) continue;
      errno = ECONNRESET;
      return Step::kHeaderFailed;
    }
    granted_ = keep_ && zel::isKeep(reply);
    return Step::kHeaderIn;
  }
}

bool EscortLink::receiveHeader(int64_t deadlineMs) {
  inboxHave_ = inboxTaken_ = 0;
  if (!inbox_) {
    inbox_.reset(new (std::nothrow) char[kInboxSize]);
    if (!inbox_) {
      errno = ENOMEM;
      return false;
    }
  }
  armReceiveWait(deadlineMs);
  const long first = plat::receiveSome(conn_.get(), inbox_.get(), kInboxSize);
  if (first < 0) return false;  // EAGAIN: the wait ran out
  inboxHave_ = static_cast<size_t>(first);
  // The rest of a header that came in pieces (or none: a closed connection
  // fails there as ever).
  if (inboxHave_ < zel::kHeaderSize &&
      plat::receiveAll(conn_.get(), inbox_.get() + inboxHave_, zel::kHeaderSize - inboxHave_) != 0) {
    return false;
  }
  inboxHave_ = std::max(inboxHave_, zel::kHeaderSize);
  inboxTaken_ = zel::kHeaderSize;
  return true;
}

bool EscortLink::receivePayload(char* into, size_t n, int64_t deadlineMs) {
  const size_t inHand = std::min(inboxHave_ - inboxTaken_, n);
  if (inHand > 0) std::memcpy(into, inbox_.get() + inboxTaken_, inHand);
  inboxTaken_ += inHand;
  if (inHand < n) {
    armReceiveWait(deadlineMs);
    if (plat::receiveAll(conn_.get(), into + inHand, n - inHand) != 0) {
      const int err = errno;
      dropConnection();
      errno = err;
      return false;
    }
  }
  replyDone();
  return true;
}

void EscortLink::replyDone() {
  // Bytes beyond the reply: no escort sends them, so the connection is not
  // used again.
  if (!granted_ || inboxTaken_ < inboxHave_) dropConnection();
}

}  // namespace zel::cgicom
