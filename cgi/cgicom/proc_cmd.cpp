// procCmd: one job request to zelEscort, one reply back. In a program that
// serves many requests (zelGatewayKeepsConnection) the connection is kept
// from call to call (escort_link.h); elsewhere each call has a fresh one
// and no state survives it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "escort_link.h"
#include "plat_dl.h"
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
extern "C" int zelGatewayKeepsConnection(void) noexcept __attribute__((weak));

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

// The gateway's note of a busy answer: the weak reference where the linker
// gives one, else the program's own export (Windows, where a library has
// no weak references into the program that loaded it).
void noteBusy() {
  if (zelGatewayNoteBusy != nullptr) {
    zelGatewayNoteBusy();
    return;
  }
  using Note = void (*)();
  static const Note exported = reinterpret_cast<Note>(plat::programSymbol("zelGatewayNoteBusy"));
  if (exported != nullptr) exported();
}

// A program that serves many requests (the FastCGI gateway's request
// process) says so through this export: its procCmd keeps one connection
// to the escort from request to request. Null (weak) in any other program,
// whose procCmd sends as a one-shot client.
bool keepsConnection() { return zelGatewayKeepsConnection != nullptr && zelGatewayKeepsConnection() != 0; }

// One per process (one thread calls procCmd), made on first use.
EscortLink& escortLink() {
  static EscortLink link(keepsConnection());
  return link;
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
  const EscortLink::Attempts attempts{std::min(kConnectRetries, waitMs / kConnectPauseMs), kConnectPauseMs};
  EscortLink& link = escortLink();
  zel::MessageHeader header;
  switch (link.request(zel::kCmdCgiRequest, message.get(), textLen, attempts, deadline + kBusyAnswerGraceMs, header)) {
    case EscortLink::Step::kHeaderIn:
      break;
    case EscortLink::Step::kSocketFailed: {
      char text[64];
      std::snprintf(text, sizeof text, logtext::kSocketNG, errno);
      logLine(text);
      return -1;
    }
    case EscortLink::Step::kNoListener:
      return 1;  // nobody listening: the caller decides, nothing is logged
    case EscortLink::Step::kUntrusted: {
      // Such a listener counts as nobody listening.
      const uid_t listener = link.listenerAccount();
      char text[64];
      std::snprintf(text, sizeof text, logtext::kServerAccountNG,
                    listener == static_cast<uid_t>(-1) ? -1L : static_cast<long>(listener));
      logLine(text);
      return 1;
    }
    case EscortLink::Step::kSendFailed:
      logLine(logtext::kSendNG);
      return -1;
    case EscortLink::Step::kHeaderFailed:
      logReceiveFailure(true, waitMs);
      return -1;
  }
  if (zel::isCommand(header, zel::kCmdBusy)) {
    link.replyDone();
    ++busyAnswers;
    noteBusy();
    logLine(logtext::kBusy);
    return kProcCmdBusy;
  }
  // At most 8 digits: the buffer always matches what the header announces,
  // so a hostile length can cost memory but never overrun it.
  const size_t payloadLen = static_cast<size_t>(zel::headerNumber(header.length));

  HeapText text(static_cast<char*>(std::calloc(payloadLen + 1, 1)));
  if (!text) {
    link.close();  // the payload stays unread: the connection cannot go on
    logLine(logtext::kReplyBufferNG);
    return -1;
  }
  if (!link.receivePayload(text.get(), payloadLen, deadline)) {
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
