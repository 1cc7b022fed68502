#include "escort_link.h"

#include <cerrno>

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

// A Unix listener whose queue is full makes the connect wait: at most this
// long, then the port is tried (whose own connect the kernel bounds).
constexpr int kLocalConnectWaitMs = 1000;

}  // namespace

bool EscortLink::stillOpen() const {
  char probe;
  const long n = plat::peekAvailable(conn_.get(), &probe, 1);
  // Nothing waiting: open. Closed, broken, or anything unasked for (the
  // escort's end notice): not to be used.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

EscortLink::Step EscortLink::connect(const Attempts& attempts) {
  granted_ = false;
  for (int attempt = 0;; ++attempt) {
    // The Unix socket first: the listener's account comes with the connect
    // (SO_PEERCRED), and the escort learns ours the same way.
    if (zel::access::connectLocal(zel::kPortEscort, kLocalConnectWaitMs, conn_, listener_)) return Step::kHeaderIn;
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
    if (conn_.valid() && !(granted_ && stillOpen())) conn_.reset();
    const bool reused = conn_.valid();
    if (!reused) {
      const Step s = connect(attempts);
      if (s != Step::kHeaderIn) return s;
    }
    zel::formatHeader(message, command, static_cast<long>(length), 0, keep_ ? zel::kReservedKeep : zel::kReservedField);
    if (plat::sendAll(conn_.get(), message, zel::kHeaderSize + length) != 0) {
      conn_.reset();
      // A message not sent whole is never served: on a kept connection
      // that the escort closed meanwhile, it goes out once more.
      if (reused && resends < kResendsMax) continue;
      return Step::kSendFailed;
    }
    char raw[zel::kHeaderSize];
    plat::setReceiveTimeout(conn_, remainingMs(deadlineMs));
    if (plat::receiveAll(conn_.get(), raw, sizeof raw) != 0) {
      const int err = errno;
      conn_.reset();
      errno = err;
      return Step::kHeaderFailed;
    }
    zel::parseHeader(raw, reply);
    if (zel::isCommand(reply, zel::kCmdKeepEnd)) {
      // The escort ended the idle connection before it read this request.
      conn_.reset();
      if (resends < kResendsMax) continue;
      errno = ECONNRESET;
      return Step::kHeaderFailed;
    }
    granted_ = keep_ && zel::isKeep(reply);
    return Step::kHeaderIn;
  }
}

bool EscortLink::receivePayload(char* into, size_t n, int64_t deadlineMs) {
  plat::setReceiveTimeout(conn_, remainingMs(deadlineMs));
  if (plat::receiveAll(conn_.get(), into, n) != 0) {
    const int err = errno;
    conn_.reset();
    errno = err;
    return false;
  }
  replyDone();
  return true;
}

void EscortLink::replyDone() {
  if (!granted_) conn_.reset();
}

}  // namespace zel::cgicom
