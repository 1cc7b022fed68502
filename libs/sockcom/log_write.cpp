// ZelLogWrite: one log record per connection to the log receiver of this build.
//
// Design: the record buffer is process-wide static storage (no destructor,
// so a thread still logging during exit cannot touch freed memory; no heap
// block, so nothing is left behind when a library holding this writer is
// unloaded, as the CGI gateway unloads webApl with libzelSockApl). recordLock
// guards it from the formatting of a record to the end of its send; the
// connect and its retries happen before, and the wait for the receiver's
// close after, outside the lock, so one writer
// waiting for a busy receiver does not stall the others. sockComSend calls in
// here while holding its own text lock; this file never takes that lock, so
// the order is always text lock, then record lock.
#include <cstring>
#include <mutex>
#include <string_view>

#include "access_client.h"
#include "plat_fd.h"
#include "plat_net.h"
#include "plat_time.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_sockcom.h"

#ifndef ZEL_SOCKCOM_LOG_PORT
#error "ZEL_SOCKCOM_LOG_PORT names the port of the log receiver of this build"
#endif

namespace {

// Holds the largest record (10229 bytes) with its terminator.
constexpr size_t kRecordBufSize = zel::kMessageBufSize;
static_assert(kRecordBufSize >= zel::kLogRecordMax + 1, "record buffer too small");

// Pages write the application log: they give a record up sooner.
constexpr int kRetries = ZEL_SOCKCOM_LOG_PORT == zel::kPortAplLog ? zel::kPageLogConnectRetries : zel::kConnectRetries;

std::mutex recordLock;
char recordBuf[kRecordBufSize];  // guarded by recordLock

int writeRecord(const char* name, const char* message, int code) {
  const bool stop = code == zel::kLogStopCode;
  if (!stop && (name == nullptr || message == nullptr)) return -1;
  // Bounded scans: a longer message is refused before anything is connected.
  const size_t messageLen = message ? strnlen(message, zel::kLogMessageMax + 1) : 0;
  if (messageLen > zel::kLogMessageMax) return -1;
  const std::string_view nameView(name ? name : "", name ? strnlen(name, zel::kLogNameWidth) : 0);

  plat::Fd sock;
  // Each attempt is bounded: a full listen queue drops the handshake, and an
  // unbounded connect would wait a second or more for its retransmission.
  if (plat::connectWithRetry(ZEL_SOCKCOM_LOG_PORT, kRetries, zel::kConnectPauseMs, sock, {},
                             zel::kConnectAttemptTimeoutMs) != plat::ConnectResult::kConnected) {
    return -1;
  }
  // A port taken by another account gets nothing: the record is given up
  // as if nobody listened (a log cannot log its own failure).
  uid_t listener;
  if (!zel::access::listenerTrusted(sock, listener)) return -1;

  char stamp[zel::kTimeStampLen + 1];
  plat::sjisTimeStamp(stamp);

  {
    std::lock_guard<std::mutex> guard(recordLock);
    size_t len;
    if (stop) {
      len = sizeof zel::kLogStopRecord - 1;
      std::memcpy(recordBuf, zel::kLogStopRecord, len);
    } else {
      len = zel::formatLogRecord(recordBuf, kRecordBufSize, stamp, nameView, std::string_view(message, messageLen));
      if (len == 0) return -1;
    }
    if (plat::sendAll(sock.get(), recordBuf, len) != 0) return -1;
  }
  // Outside the record lock, so other writers go on meanwhile; short while
  // the receiver is well, bounded when it is not. The record's length tells
  // the receiver where it ends, so the receiver closes first and keeps the
  // TIME_WAIT: a burst of records then leaves no client port behind.
  (void)plat::awaitPeerCloseFirst(sock.get(), zel::kSenderCloseWaitMs);
  return 0;
}

}  // namespace

ZEL_EXPORT int ZelLogWrite(const char* name, const char* message, int code) noexcept {
  return zel::exportGuard(-1, [&] { return writeRecord(name, message, code); });
}
