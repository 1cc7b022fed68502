// procCmd: one job request to zelEscort over one fresh connection, one reply
// back. No state survives a call.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "access_client.h"
#include "plat_fd.h"
#include "plat_net.h"
#include "plat_path.h"
#include "plat_time.h"
#include "zel_cgicom.h"
#include "zel_limits.h"
#include "zel_logtext_cgicom.h"
#include "zel_message.h"
#include "zel_sockcom.h"

// Weak: resolved from the gateway program that loaded this module, null in
// any other program.
extern "C" void zelGatewayNoteBusy(void) noexcept __attribute__((weak));

namespace zel::cgicom {

namespace {

namespace logtext = zel::logtext::cgicom;

constexpr char kComponent[] = "procCmd";
// The server may be starting or busy: 1 + 10 connection attempts, 500 ms apart.
constexpr int kConnectRetries = 10;
constexpr int kConnectPauseMs = 500;
// The header's length field has 8 digits.
constexpr size_t kLengthFieldMax = 99999999;
// zelEscort answers busy when its own wait for a worker runs out (10 s by
// default, ours 60 s); where both are set alike, its answer comes a moment
// after our wait would end: the answer gets this much longer, so the caller
// learns "busy" rather than "no answer".
constexpr int kBusyAnswerGraceMs = kProcCmdBusyGraceS * 1000;

// Busy answers this process got; the gateway compares it around an
// application call (one thread per process calls procCmd).
int busyAnswers = 0;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

void logLine(const char* message) { ZelLogWrite(kComponent, message, 0); }

int backendWaitMs() {
  return plat::numberSetting("ZEL_CGI_BACKEND_WAIT", 1, kCgiBackendWaitMaxS, kCgiBackendWaitDefaultS) * 1000;
}

// What is left of the wait, at least 1 ms (0 would mean no limit).
int remainingMs(int64_t deadline) {
  int64_t left = deadline - plat::monotonicMs();
  return left > 1 ? static_cast<int>(left) : 1;
}

// A receive that failed because the wait ran out (the socket's receive
// time-out), logged as such: the reason an operator looks for.
void logReceiveFailure(bool header, int waitMs) {
  char text[96];
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    std::snprintf(text, sizeof text, header ? logtext::kHeaderReceiveLate : logtext::kReplyReceiveLate, waitMs);
    logLine(text);
  } else {
    logLine(header ? logtext::kHeaderReceiveNG : logtext::kReplyReceiveNG);
  }
}

[[nodiscard]] int sendRequest(const char* request, char** reply) {
  if (request == nullptr || reply == nullptr) return -1;
  const size_t textLen = std::strlen(request);
  if (textLen > kLengthFieldMax) {
    logLine(logtext::kSendNG);  // no header could announce it
    return -1;
  }

  HeapText message(static_cast<char*>(std::malloc(zel::kHeaderSize + textLen + 1)));
  if (!message) {
    logLine(logtext::kMessageBufferNG);
    return -1;
  }
  std::memcpy(message.get() + zel::kHeaderSize, request, textLen + 1);

  const int waitMs = backendWaitMs();
  const int64_t deadline = plat::monotonicMs() + waitMs;
  // Connection attempts within the wait, never more than the usual 1 + 10.
  const int retries = std::min(kConnectRetries, waitMs / kConnectPauseMs);
  plat::Fd sock;
  switch (plat::connectWithRetry(zel::kPortEscort, retries, kConnectPauseMs, sock)) {
    case plat::ConnectResult::kConnected:
      break;
    case plat::ConnectResult::kSocketFailed: {
      char text[64];
      std::snprintf(text, sizeof text, logtext::kSocketNG, errno);
      logLine(text);
      return -1;
    }
    case plat::ConnectResult::kConnectFailed:
      return 1;  // nobody listening: the caller decides, nothing is logged
  }
  // Whoever listens must be the system itself: another account that took
  // the port of a stopped system would read the request (a logon, say) and
  // could answer it. Such a listener counts as nobody listening.
  if (uid_t listener; !zel::access::listenerTrusted(sock, listener)) {
    char text[64];
    std::snprintf(text, sizeof text, logtext::kServerAccountNG,
                  listener == static_cast<uid_t>(-1) ? -1L : static_cast<long>(listener));
    logLine(text);
    return 1;
  }

  zel::formatHeader(message.get(), zel::kCmdCgiRequest, static_cast<long>(textLen), 0);
  if (plat::sendAll(sock.get(), message.get(), zel::kHeaderSize + textLen) != 0) {
    logLine(logtext::kSendNG);
    return -1;
  }

  char raw[zel::kHeaderSize];
  plat::setReceiveTimeout(sock, remainingMs(deadline) + kBusyAnswerGraceMs);
  if (plat::receiveAll(sock.get(), raw, sizeof raw) != 0) {
    logReceiveFailure(true, waitMs);
    return -1;
  }
  zel::MessageHeader header;
  zel::parseHeader(raw, header);
  if (zel::isCommand(header, zel::kCmdBusy)) {
    ++busyAnswers;
    if (zelGatewayNoteBusy != nullptr) zelGatewayNoteBusy();
    logLine(logtext::kBusy);
    return kProcCmdBusy;
  }
  // At most 8 digits: the buffer always matches what the header announces,
  // so a hostile length can cost memory but never overrun it.
  const size_t payloadLen = static_cast<size_t>(zel::headerNumber(header.length));

  HeapText text(static_cast<char*>(std::calloc(payloadLen + 1, 1)));
  if (!text) {
    logLine(logtext::kReplyBufferNG);
    return -1;
  }
  plat::setReceiveTimeout(sock, remainingMs(deadline));
  if (plat::receiveAll(sock.get(), text.get(), payloadLen) != 0) {
    logReceiveFailure(false, waitMs);
    return -1;
  }
  *reply = text.release();
  return 0;
}

}  // namespace

}  // namespace zel::cgicom

// The exported names stay in C's one global space.
ZEL_EXPORT int procCmd(const char* request, char** reply) noexcept {
  return zel::exportGuard(-1, [&] { return zel::cgicom::sendRequest(request, reply); });
}

ZEL_EXPORT void releaseReplyText(char* reply) noexcept { std::free(reply); }

ZEL_EXPORT int procCmdBusyAnswers(void) noexcept { return zel::cgicom::busyAnswers; }
