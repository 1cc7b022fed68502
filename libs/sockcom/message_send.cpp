// sockComSend: one message with a header per connection, no answer read;
// the connection is kept until the server closes it (bounded).
//
// Design: two process-wide buffers, each allocated on first use and kept
// until the process ends. textLock guards the text buffer in which the
// texts to log are formatted; it stays held while ZelLogWrite sends the text
// (ZelLogWrite then takes its record lock: text lock first, never the other
// way round). sendLock guards the send buffer from building the message to
// the end of its send and is released before anything is logged, so it is
// never held together with another lock.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "local_socket.h"
#include "plat_fd.h"
#include "plat_net.h"
#include "zel_limits.h"
#include "zel_logtext_sockcom.h"
#include "zel_message.h"
#include "zel_sockcom.h"

namespace zel::sockcom {
namespace {

namespace logtext = zel::logtext::sockcom;

constexpr char kLogName[] = "sockComSend";
constexpr size_t kTextBufSize = zel::kTextMax;
constexpr size_t kSendBufSize = zel::kMessageBufSize;
static_assert(kSendBufSize >= zel::kHeaderSize + zel::kTextMax, "send buffer too small");

std::mutex textLock;
char* textBuf = nullptr;  // guarded by textLock
std::mutex sendLock;
char* sendBuf = nullptr;  // guarded by sendLock

// False when the text buffer cannot be had; the failure is then logged.
bool haveTextBuffer() {
  std::lock_guard<std::mutex> guard(textLock);
  if (textBuf == nullptr) textBuf = new (std::nothrow) char[kTextBufSize];
  if (textBuf != nullptr) return true;
  ZelLogWrite(kLogName, logtext::kTextBufferNG, 0);
  return false;
}

__attribute__((format(printf, 1, 2))) void logText(const char* format, ...) {
  std::lock_guard<std::mutex> guard(textLock);
  va_list args;
  va_start(args, format);
  std::vsnprintf(textBuf, kTextBufSize, format, args);
  va_end(args);
  ZelLogWrite(kLogName, textBuf, 0);
}

// Sends header and payload from the send buffer in one go; noBuffer is set
// when the buffer cannot be had (nothing is sent then).
int sendMessage(int fd, const char (&header)[zel::kHeaderSize], const char* data, size_t payload, bool& noBuffer) {
  std::lock_guard<std::mutex> guard(sendLock);
  if (sendBuf == nullptr) sendBuf = new (std::nothrow) char[kSendBufSize];
  if (sendBuf == nullptr) {
    noBuffer = true;
    return -1;
  }
  std::memcpy(sendBuf, header, sizeof header);
  if (payload > 0) std::memcpy(sendBuf + sizeof header, data, payload);
  return plat::sendAll(fd, sendBuf, sizeof header + payload);
}

int sendCommand(int port, const char* command, const char* data, int length, int number) {
  if (!haveTextBuffer()) return -1;
  if (command == nullptr) return -1;
  if (length < 0 || static_cast<size_t>(length) > zel::kTextMax) {
    logText(logtext::kLengthNG);
    return -1;
  }

  plat::Fd sock;
  // The local socket beside the port first, where the server has one: the
  // server learns our account from the connect itself (on Windows the
  // port's owner table may name no process, and the command is refused).
  uid_t listener;
  const auto connected =
      zel::access::connectLocal(static_cast<uint16_t>(port), zel::kLocalConnectWaitMs, sock, listener)
          ? plat::ConnectResult::kConnected
          : plat::connectWithRetry(static_cast<uint16_t>(port), zel::kConnectRetries, zel::kConnectPauseMs, sock,
                                   [port](int attempt, int err) { logText(logtext::kConnectNG, err, port, attempt); });
  if (connected == plat::ConnectResult::kSocketFailed) {
    logText(logtext::kSocketNG, errno);
    return -1;
  }
  if (connected != plat::ConnectResult::kConnected) return -1;

  // Header only: the length field carries `number`, the number field zeros.
  char header[zel::kHeaderSize];
  zel::formatHeader(header, std::string_view(command, strnlen(command, zel::kHeaderFieldSize)), data ? length : number,
                    data ? number : 0);
  const size_t payload = data ? static_cast<size_t>(length) : 0;

  bool noBuffer = false;
  const int sent = sendMessage(sock.get(), header, data, payload, noBuffer);
  if (noBuffer) {
    logText(logtext::kSendBufferNG, ENOMEM);
    return -1;
  }
  if (sent != 0) {
    logText(logtext::kSendNG);
    return -1;
  }
  // No answer comes, but the server closes once it has acted: until then
  // the connection stays, so the server can tell whose command it is.
  (void)plat::awaitPeerClose(sock.get(), zel::kSenderCloseWaitMs);
  return 0;
}

}  // namespace
}  // namespace zel::sockcom

ZEL_EXPORT int sockComSend(int port, const char* command, const char* data, int length, int number) noexcept {
  return zel::exportGuard(-1, [&] { return zel::sockcom::sendCommand(port, command, data, length, number); });
}
