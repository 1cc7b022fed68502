#include "record_send.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include "plat_net.h"
#include "plat_time.h"
#include "zel_limits.h"
#include "zel_logrecord.h"

namespace zel::logsend {

namespace {

// Holds the largest record (10229 bytes) with its terminator. No destructor
// and no heap block: a thread still logging during exit touches no freed
// memory, and an unloaded library leaves nothing behind.
constexpr size_t kRecordBufSize = zel::kMessageBufSize;
static_assert(kRecordBufSize >= zel::kLogRecordMax + 1, "record buffer too small");

std::mutex recordLock;
char recordBuf[kRecordBufSize];  // guarded by recordLock

}  // namespace

bool sendRecord(const Route& route, const char* name, const char* message, bool stop) {
  if (!stop && (name == nullptr || message == nullptr)) return false;
  // Bounded scans: a longer message is refused before anything is connected.
  const size_t messageLen = message ? strnlen(message, zel::kLogMessageMax + 1) : 0;
  if (messageLen > zel::kLogMessageMax) return false;
  const std::string_view nameView(name ? name : "", name ? strnlen(name, zel::kLogNameWidth) : 0);

  plat::Fd sock;
  // Each attempt is bounded: a full listen queue drops the handshake, and an
  // unbounded connect would wait a second or more for its retransmission.
  if (plat::connectWithRetry(route.port, route.connectRetries, route.connectPauseMs, sock, {},
                             zel::kConnectAttemptTimeoutMs) != plat::ConnectResult::kConnected) {
    return false;
  }
  // A port taken by another account gets nothing: the record is given up as
  // if nobody listened (a log cannot log its own failure).
  if (!route.trusted(sock)) return false;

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
      if (len == 0) return false;
    }
    if (plat::sendAll(sock.get(), recordBuf, len) != 0) return false;
  }
  // The record's length tells the receiver where it ends, so the receiver
  // closes first and keeps the TIME_WAIT: a burst of records then leaves no
  // client port behind. Until then the connection stays, so the receiver
  // learns the writer's account from a live socket.
  (void)plat::awaitPeerCloseFirst(sock.get(), zel::kSenderCloseWaitMs);
  return true;
}

}  // namespace zel::logsend
