// procCmd: one job request to zelEscort over one fresh connection, one reply
// back. No state survives a call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plat_error.h"
#include "plat_fd.h"
#include "plat_net.h"
#include "zel_cgicom.h"
#include "zel_limits.h"
#include "zel_message.h"
#include "zel_sockcom.h"

namespace {

constexpr char kComponent[] = "procCmd";
// The server may be starting or busy: 1 + 10 connection attempts, 500 ms apart.
constexpr int kConnectRetries = 10;
constexpr int kConnectPauseMs = 500;
// The header's length field has 8 digits.
constexpr size_t kLengthFieldMax = 99999999;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

void logLine(const char* message) { ZelLogWrite(kComponent, message, 0); }

}  // namespace

ZEL_EXPORT int procCmd(const char* request, char** reply) {
  if (request == nullptr || reply == nullptr) return -1;
  const size_t textLen = std::strlen(request);
  if (textLen > kLengthFieldMax) {
    logLine("msgSend() NG");  // no header could announce it
    return -1;
  }

  HeapText message(static_cast<char*>(std::malloc(zel::kHeaderSize + textLen + 1)));
  if (!message) {
    logLine("malloc() NG1");
    return -1;
  }
  std::memcpy(message.get() + zel::kHeaderSize, request, textLen + 1);

  plat::Fd sock;
  switch (plat::connectWithRetry(zel::kPortEscort, kConnectRetries, kConnectPauseMs, sock)) {
    case plat::ConnectResult::kConnected:
      break;
    case plat::ConnectResult::kSocketFailed: {
      char text[64];
      std::snprintf(text, sizeof text, "socket() NG[%d]", plat::lastError());
      logLine(text);
      return -1;
    }
    case plat::ConnectResult::kConnectFailed:
      return 1;  // nobody listening: the caller decides, nothing is logged
  }

  zel::formatHeader(message.get(), zel::kCmdCgiRequest, static_cast<long>(textLen), 0);
  if (plat::sendAll(sock.get(), message.get(), zel::kHeaderSize + textLen) != 0) {
    logLine("msgSend() NG");
    return -1;
  }

  char raw[zel::kHeaderSize];
  if (plat::receiveAll(sock.get(), raw, sizeof raw) != 0) {
    logLine("msgReceive() NG1");
    return -1;
  }
  zel::MessageHeader header;
  zel::parseHeader(raw, header);
  // At most 8 digits: the buffer always matches what the header announces,
  // so a hostile length can cost memory but never overrun it.
  const size_t payloadLen = static_cast<size_t>(zel::headerNumber(header.length));

  HeapText text(static_cast<char*>(std::calloc(payloadLen + 1, 1)));
  if (!text) {
    logLine("malloc() NG2");
    return -1;
  }
  if (plat::receiveAll(sock.get(), text.get(), payloadLen) != 0) {
    logLine("msgReceive() NG2");
    return -1;
  }
  *reply = text.release();
  return 0;
}

ZEL_EXPORT void releaseReplyText(char* reply) { std::free(reply); }
