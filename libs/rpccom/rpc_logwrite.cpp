// The module's own application log writer: one record per connection to
// 127.0.0.1 port 10013, a single connect attempt, given only to a listener
// of the installation's account or root once the session named that account. The caller is a stored
// procedure, which must not stall for a log receiver that is down.
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>

#include "plat_net.h"
#include "plat_time.h"
#include "rpc_internal.h"
#include "zel_logrecord.h"
#include "zel_rpccom.h"

namespace zel::rpc {

namespace {
// The record buffer is shared by all callers of this module; the lock keeps
// two threads of a process from mixing their records.
std::mutex gRecordLock;
std::array<char, zel::kMessageBufSize> gRecord;

int writeRecord(const char* name, const char* message, int code) {
  if (name == nullptr || message == nullptr) return -1;
  size_t len = ::strnlen(message, zel::kLogMessageMax + 1);
  if (len > zel::kLogMessageMax) return -1;

  plat::Fd sock;
  if (plat::connectWithRetry(zel::kPortAplLog, zel::kRpcLogConnectRetries, 0, sock, {},
                             zel::kConnectAttemptTimeoutMs) != plat::ConnectResult::kConnected) {
    return -1;
  }
  // A port taken by another account gets nothing; the record is given up as
  // if nobody listened (a log cannot log its own failure).
  long listener;
  if (!localListenerAccepted(sock, listener)) return -1;
  char stamp[zel::kTimeStampLen + 1];
  plat::sjisTimeStamp(stamp);

  {
    std::lock_guard<std::mutex> lock(gRecordLock);
    size_t n;
    if (code == zel::kLogStopCode) {
      n = sizeof zel::kLogStopRecord - 1;
      std::memcpy(gRecord.data(), zel::kLogStopRecord, n);
    } else {
      n = zel::formatLogRecord(gRecord.data(), gRecord.size(), stamp, name, std::string_view(message, len));
      if (n == 0) return -1;
    }
    if (plat::sendAll(sock.get(), gRecord.data(), n) != 0) return -1;
  }
  // Open until the receiver closes: it learns our account from the live
  // connection. It closes first (the record's length ends it), so the
  // TIME_WAIT stays at its end.
  (void)plat::awaitPeerCloseFirst(sock.get(), zel::kSenderCloseWaitMs);
  return 0;
}

}  // namespace

int logWrite(const char* name, const char* message, int code) noexcept {
  return zel::exportGuard(-1, [&] { return writeRecord(name, message, code); });
}

}  // namespace zel::rpc

ZEL_EXPORT int ZelLogWrite(const char* name, const char* message, int code) noexcept {
  return zel::rpc::logWrite(name, message, code);
}
