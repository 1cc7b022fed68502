// sendCsvData: streams one CSV file per connection to zelGetCsvFile.
//
// Lines are batched: "PUTCSV__" appends the line to the payload being built
// in the send buffer (lines joined by a line feed, none after the last), and
// the batch goes out as one "PUTCSV__" message when the next line would not
// fit, when it is exactly full, and before "CLOSECSV" (and before any other
// way the connection ends). The receiver writes a line feed inside a payload
// as CR LF and ends the payload with CR LF, so a batch of lines gives the same
// bytes in the file as one message per line did; a line that itself holds a
// line feed comes out the same either way. A failed send is therefore
// reported by the call that flushes, which may be a later "PUTCSV__" or the
// "CLOSECSV"; the lines of that batch are lost, as a failed send lost its
// line before. The receiver answers the open and the close (opened or not,
// written and closed or not), so a file that could not be written fails the
// "OPENCSV_" or the "CLOSECSV" instead of passing unnoticed.
//
// State is process-wide and unlocked (one current connection, one send
// buffer, one log text buffer): a process calls this from one thread at a
// time. In the database server every backend process has its own copy, so a
// session holds at most one open file, and a file opened in one session can
// only be continued and closed by that same session.
#include <cerrno>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "plat_net.h"
#include "plat_path.h"
#include "plat_peer.h"
#include "plat_time.h"
#include "rpc_internal.h"
#include "tls_channel.h"
#include "zel_csvnode.h"
#include "zel_logtext_rpccom.h"
#include "zel_message.h"
#include "zel_rpccom.h"

namespace {

namespace logtext = zel::logtext::rpccom;

constexpr char kLogName[] = "sendCsvData";

struct Bridge {
  zel::tls::Channel conn;  // the current connection, if any; TLS to another host
  // Where the session's node wants its files, and its key (zel_csvnode.h);
  // empty: 127.0.0.1 port 10011 without a key. Taken for each "OPENCSV_".
  std::array<char, zel::kCsvReceiverTextMax + 1> receiver{};
  std::array<char, zel::kCsvKeyLen + 1> key{};
  std::array<char, 16> owner{};                      // decimal uid the local receiver must run as; empty: unchecked
  std::array<char, zel::kCsvTlsPathMax + 1> caFile{};  // the CA that a receiver on another host is verified by
  std::array<char, zel::kTextMax> text{};            // formats log texts
  std::array<char, zel::kMessageBufSize> message{};  // header, payload, terminator
  // Lines waiting in message behind the header room, and their bytes (line
  // feeds between them included). Lines, not bytes, tell an empty batch from
  // one empty line.
  size_t batchLines = 0;
  size_t batchBytes = 0;
};
// Static storage instead of allocation on first use: nothing can fail to
// allocate, and the pages are only touched by a process that sends a file.
Bridge gBridge;

void logText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(gBridge.text.data(), gBridge.text.size(), fmt, ap);
  va_end(ap);
  // The log writer's result is ignored: a lost record must not fail the file.
  zel::rpc::logWrite(kLogName, gBridge.text.data(), 0);
}

// A send of one message waits for the receiver at most the read deadline
// (inside TLS; in the clear the send loop's own rule holds).
int64_t sendDeadline() { return plat::monotonicMs() + plat::readDeadlineMs(); }

// Header and payload go out of one buffer in one send-all loop.
int sendMessage(const char* command, std::string_view payload, bool withPayload, size_t lengthField,
                std::string_view key = {}) {
  char* buf = gBridge.message.data();
  long length =
      lengthField > static_cast<size_t>(zel::kHeaderNumberMax) ? zel::kHeaderNumberMax : static_cast<long>(lengthField);
  zel::formatHeader(buf, command, length, 0);
  if (key.size() == zel::kCsvKeyLen) std::memcpy(buf + zel::kCsvKeyOffset, key.data(), key.size());
  size_t n = zel::kHeaderSize;
  if (withPayload) {
    std::memcpy(buf + n, payload.data(), payload.size());
    n += payload.size();
  }
  buf[n] = '\0';
  return gBridge.conn.sendAll(buf, n, sendDeadline());
}

bool payloadFits(std::string_view data) {
  if (data.size() <= zel::kCsvSendPayloadMax) return true;
  logText(logtext::kLengthNG, data.size());
  return false;
}

// Sends the waiting lines as one "PUTCSV__"; the batch is empty afterwards
// whatever the outcome.
int flushBatch() {
  if (gBridge.batchLines == 0) return 0;
  const size_t n = gBridge.batchBytes;
  gBridge.batchLines = 0;
  gBridge.batchBytes = 0;
  if (!gBridge.conn.valid()) return -1;
  char* buf = gBridge.message.data();
  zel::formatHeader(buf, zel::kCmdPutCsv, static_cast<long>(n), 0);
  buf[zel::kHeaderSize + n] = '\0';
  return gBridge.conn.sendAll(buf, zel::kHeaderSize + n, sendDeadline());
}

// The receiver answers "OPENCSV_" and "CLOSECSV" with a bare header:
// "OK______" when the file is open / was written and closed, "NG_ERR__"
// otherwise. It answers a close only after the file is closed, so the lines
// of a later file or statement that appends to the same file stay behind
// these. No answer within the read deadline (the receiver is busy, stalled or
// gone) counts as a failure.
enum class Step { kOpen, kClose };
bool receiverAgrees(Step step) {
  char raw[zel::kHeaderSize];
  const int64_t deadline = plat::monotonicMs() + plat::readDeadlineMs();
  if (gBridge.conn.receiveAllBy(raw, sizeof raw, deadline) != 0) {
    step == Step::kOpen ? logText(logtext::kOpenUnanswered, errno) : logText(logtext::kCloseUnanswered, errno);
    return false;
  }
  zel::MessageHeader h;
  zel::parseHeader(raw, h);
  if (zel::isCommand(h, zel::kCmdOk)) return true;
  logText(step == Step::kOpen ? logtext::kOpenRefused : logtext::kCloseRefused);
  return false;
}

void closeCurrent(const char* reason) {
  if (!gBridge.conn.valid()) return;
  // Best effort: the lines already taken go out, then the receiver closes
  // the file and takes the next sender.
  (void)flushBatch();
  if (sendMessage(zel::kCmdCloseCsv, {}, false, 0) == 0) (void)receiverAgrees(Step::kClose);
  gBridge.conn.reset();
  logText(logtext::kFileClosed, reason);
}

// A receiver on this host must listen as the installation's account or
// root, when the session named that account; nothing is sent otherwise. One
// on another host is not checked this way.
bool receiverOwnerAccepted(const plat::Fd& sock, std::string_view receiver) {
  if (!receiver.empty()) {
    const std::string address(receiver.substr(0, receiver.rfind(':')));
    if (!plat::isLoopbackAddress(address.c_str())) return true;
  }
  long peer = -1;
  if (zel::rpc::localListenerAccepted(sock, peer)) return true;
  logText(logtext::kReceiverOwnerNG, peer, gBridge.owner.data());
  return false;
}

// A receiver on another host is served only inside TLS, once its
// certificate has been verified against the CA of zel.csv_tls_ca for the
// address dialled. Nothing of the file, not even its key, is sent before.
bool secureToReceiver(zel::tls::Channel& channel, const char* address, std::string_view receiver) {
  const int shown = static_cast<int>(receiver.size());
  if (gBridge.caFile[0] == '\0') {
    logText(logtext::kTlsCaUnset, shown, receiver.data());
    return false;
  }
  // Loaded for every file: a CA file the operator replaced counts at once.
  zel::tls::Context trust;
  zel::tls::FaultText fault{};
  if (!trust.loadClient(gBridge.caFile.data(), fault)) {
    logText(logtext::kTlsCaNG, fault.data());
    return false;
  }
  if (!channel.secureAsClient(trust, address, plat::monotonicMs() + plat::readDeadlineMs())) {
    logText(logtext::kTlsHandshakeNG, channel.fault(), shown, receiver.data());
    return false;
  }
  return true;
}

int openCsv(std::string_view path) {
  if (!payloadFits(path)) return -1;
  closeCurrent("OPENCSV_ without CLOSECSV");

  plat::Fd sock;
  auto onFailure = [](int attempt, int err) { logText(logtext::kConnectNG, err, attempt); };
  plat::ConnectResult r;
  const std::string_view receiver = gBridge.receiver.data();
  char address[zel::kCsvReceiverTextMax + 1] = {};
  if (receiver.empty()) {
    r = plat::connectWithRetry(zel::kPortCsv, zel::kCsvConnectRetries, zel::kCsvConnectPauseMs, sock, onFailure,
                               zel::kCsvConnectPauseMs);
  } else {
    // "<address>:<port>", as the worker set it.
    const size_t colon = receiver.rfind(':');
    long port = colon == std::string_view::npos ? 0 : std::strtol(receiver.data() + colon + 1, nullptr, 10);
    if (colon == std::string_view::npos || colon >= sizeof address || port < 1 || port > 65535) {
      logText(logtext::kReceiverNG, static_cast<int>(receiver.size()), receiver.data());
      return -1;
    }
    std::memcpy(address, receiver.data(), colon);
    r = plat::connectAddressWithRetry(address, static_cast<uint16_t>(port), zel::kCsvConnectRetries,
                                      zel::kCsvConnectPauseMs, sock, onFailure, zel::kCsvConnectPauseMs);
  }
  if (r == plat::ConnectResult::kSocketFailed) {
    logText(logtext::kSocketNG, errno);
    return -1;
  }
  if (r != plat::ConnectResult::kConnected) return -1;
  if (!receiverOwnerAccepted(sock, receiver)) return -1;
  zel::tls::Channel channel(std::move(sock));
  // On this host the listener's account is the check (above), as it always was.
  if (!receiver.empty() && !plat::isLoopbackAddress(address) && !secureToReceiver(channel, address, receiver)) {
    return -1;
  }
  gBridge.conn = std::move(channel);

  if (sendMessage(zel::kCmdOpenCsv, path, true, path.size(), gBridge.key.data()) != 0) {
    // The connection stays current; "CLOSECSV" or the next "OPENCSV_" ends it.
    logText(logtext::kOpenSendNG);
    return -1;
  }
  if (!receiverAgrees(Step::kOpen)) {
    // Nothing to close: the file is not open (or the receiver never took
    // the connection, and will see it gone).
    gBridge.conn.reset();
    return -1;
  }
  return 0;
}

int putCsv(std::string_view line) {
  if (!payloadFits(line)) return -1;
  if (!gBridge.conn.valid()) {
    logText(logtext::kPutSendNG);
    return -1;
  }
  const size_t joined = gBridge.batchLines == 0 ? line.size() : gBridge.batchBytes + 1 + line.size();
  if (joined > zel::kCsvSendPayloadMax && flushBatch() != 0) {
    logText(logtext::kPutSendNG);
    return -1;
  }
  char* at = gBridge.message.data() + zel::kHeaderSize + gBridge.batchBytes;
  if (gBridge.batchLines > 0) {
    *at++ = '\n';
    ++gBridge.batchBytes;
  }
  std::memcpy(at, line.data(), line.size());
  gBridge.batchBytes += line.size();
  ++gBridge.batchLines;
  if (gBridge.batchBytes == zel::kCsvSendPayloadMax && flushBatch() != 0) {
    logText(logtext::kPutSendNG);
    return -1;
  }
  return 0;
}

int closeCsv(std::string_view data) {
  if (gBridge.conn.valid() && flushBatch() != 0) {
    logText(logtext::kPutSendNG);
    return -1;
  }
  if (!gBridge.conn.valid() || sendMessage(zel::kCmdCloseCsv, {}, false, data.size()) != 0) {
    logText(logtext::kCloseSendNG);
    return -1;
  }
  // Answered or not, the connection is done: the receiver closes it after
  // its answer, and one that did not answer is dropped.
  const bool written = receiverAgrees(Step::kClose);
  gBridge.conn.reset();
  return written ? 0 : -1;
}

int unknownCommand(std::string_view command) {
  // The text around the quoted command: the catalogue text without "%.*s".
  constexpr size_t frame = sizeof logtext::kUnknownCommand - 1 - (sizeof "%.*s" - 1);
  if (command.size() + frame < gBridge.text.size()) {
    logText(logtext::kUnknownCommand, static_cast<int>(command.size()), command.data());
  } else {
    // Too long to quote in a record: name its length instead.
    logText(logtext::kUnknownCommandLength, command.size());
  }
  // Dropped without "CLOSECSV", as the receiver's protocol has it (the
  // receiver drops the sender and keeps what it wrote); the lines already
  // taken go out first, as they did one by one.
  (void)flushBatch();
  gBridge.conn.reset();
  return -1;
}

}  // namespace

// Everything below is called from the database server's C code: nothing may
// throw out of it (zel_export.h).
ZEL_EXPORT int sendCsvData(const char* command, const char* data) noexcept {
  return zel::exportGuard(-1, [&] {
    gBridge.text[0] = '\0';
    std::string_view cmd = command != nullptr ? command : "";
    std::string_view text = data != nullptr ? data : "";
    if (cmd == zel::kCmdOpenCsv) return openCsv(text);
    if (cmd == zel::kCmdPutCsv) return putCsv(text);
    if (cmd == zel::kCmdCloseCsv) return closeCsv(text);
    return unknownCommand(cmd);
  });
}

extern "C" void zelRpcCloseAbandoned(const char* reason) noexcept {
  zel::exportGuard([&] { closeCurrent(reason != nullptr ? reason : ""); });
}

extern "C" void zelRpcSetReceiver(const char* receiver, const char* key) noexcept {
  auto take = [](auto& dst, const char* src, size_t exact) {
    dst.fill('\0');
    if (src == nullptr) return;
    const size_t n = std::strlen(src);
    if (n >= dst.size() || (exact != 0 && n != exact)) return;  // no such setting: none
    std::memcpy(dst.data(), src, n);
  };
  zel::exportGuard([&] {
    take(gBridge.receiver, receiver, 0);
    take(gBridge.key, key, zel::kCsvKeyLen);
  });
}

bool zel::rpc::localListenerAccepted(const plat::Fd& sock, long& peer) {
  peer = -1;
  if (gBridge.owner[0] == '\0') return true;
  uid_t uid = 0;
  const bool known = plat::tcpListenerUid(sock, uid, zel::kListenerAcceptWaitMs);
  if (known) peer = static_cast<long>(uid);
  char* end = nullptr;
  const unsigned long want = std::strtoul(gBridge.owner.data(), &end, 10);
  return known && end != nullptr && *end == '\0' && (uid == 0 || uid == static_cast<uid_t>(want));
}

extern "C" void zelRpcSetReceiverOwner(const char* uid) noexcept {
  zel::exportGuard([&] {
    gBridge.owner.fill('\0');
    if (uid == nullptr) return;
    const size_t n = std::strlen(uid);
    if (n < gBridge.owner.size()) std::memcpy(gBridge.owner.data(), uid, n);
  });
}

extern "C" void zelRpcSetReceiverCa(const char* caFile) noexcept {
  zel::exportGuard([&] {
    gBridge.caFile.fill('\0');
    if (caFile == nullptr) return;
    const size_t n = std::strlen(caFile);
    if (n < gBridge.caFile.size()) std::memcpy(gBridge.caFile.data(), caFile, n);  // longer: none
  });
}

extern "C" const char* zelRpcLastFailure(void) noexcept { return gBridge.text.data(); }

extern "C" int zelRpcConnected(void) noexcept { return gBridge.conn.valid() ? 1 : 0; }
