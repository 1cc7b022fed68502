#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "csv_keys.h"
#include "plat_net.h"
#include "plat_time.h"
#include "server.h"
#include "zel_access.h"
#include "zel_logtext_getcsvfile.h"
#include "zel_rpccom.h"

namespace zel::csv {

namespace {

namespace logtext = zel::logtext::getcsvfile;

// Longest part of a sender's path quoted in a log record.
constexpr int kLoggedPathMax = 512;

}  // namespace

Session::Session(Server& server, plat::Fd conn, const zel::access::Peer& sender, bool nodeAddress)
    : server_(server),
      conn_(std::move(conn)),
      file_(server.settings().folder),
      sender_(sender),
      nodeAddress_(nodeAddress) {}

void Session::run() {
  if (nodeAddress_ &&
      !conn_.secureAsServer(server_.tls(), plat::monotonicMs() + server_.settings().deadlineMs)) {
    char line[zel::tls::kFaultTextMax + 32];
    std::snprintf(line, sizeof line, logtext::kTlsHandshakeNG, conn_.fault());
    server_.gate().connectionLine(sender_, zel::access::Repeated::kBadHeader, line,
                                  [](const char* text) { kLog.line(text); });
    return;
  }
  for (bool first = true; serveMessage(first) == Next::kGoOn; first = false) {
  }
}

// A sender not admitted by key that is a stranger (on the node's address)
// has its lines counted rather than written each time.
void Session::logFailedRead(ReadPart part) {
  const bool late = errno == ETIMEDOUT;
  const int ms = server_.settings().deadlineMs;
  char line[96];
  switch (part) {
    case ReadPart::kHeader:
      late ? std::snprintf(line, sizeof line, logtext::kHeaderReceiveLate, ms)
           : std::snprintf(line, sizeof line, "%s", logtext::kHeaderReceiveNG);
      break;
    case ReadPart::kPath:
      late ? std::snprintf(line, sizeof line, logtext::kPathReceiveLate, ms)
           : std::snprintf(line, sizeof line, "%s", logtext::kPathReceiveNG);
      break;
    case ReadPart::kLines:
      late ? std::snprintf(line, sizeof line, logtext::kLineReceiveLate, ms)
           : std::snprintf(line, sizeof line, "%s", logtext::kLineReceiveNG);
      break;
  }
  const auto lines = [](const char* text) { kLog.line(text); };
  if (keyed_) {
    lines(line);
  } else {
    server_.gate().connectionLine(sender_, zel::access::Repeated::kEarlyClose, line, lines);
  }
}

// The answer is 32 bytes on a connection whose sender waits for it, so the
// send does not block; a sender that is gone already just misses it.
void Session::acknowledge(bool done) {
  char raw[zel::kHeaderSize];
  zel::formatHeader(raw, done ? zel::kCmdOk : zel::kCmdError, 0, 0);
  if (conn_.sendAll(raw, sizeof raw, plat::monotonicMs() + server_.settings().deadlineMs) != 0) {
    kLog(logtext::kAckSendNG, errno);
  }
}

Session::Next Session::serveMessage(bool first) {
  const int deadlineMs = server_.settings().deadlineMs;
  const int wait = first || !file_.isOpen() ? deadlineMs : deadlineMs * zel::kCsvIdleDeadlines;
  char raw[zel::kHeaderSize];
  if (!conn_.waitReadable(wait)) {
    logFailedRead(ReadPart::kHeader);
    return Next::kEnd;
  }
  const int64_t deadline = plat::monotonicMs() + deadlineMs;
  if (conn_.receiveAllBy(raw, sizeof raw, deadline) != 0) {
    logFailedRead(ReadPart::kHeader);
    return Next::kEnd;
  }
  zel::MessageHeader h;
  zel::parseHeader(raw, h);
  if (!admitted(h, raw)) return Next::kEnd;
  size_t n = 0;
  if (zel::isCommand(h, zel::kCmdFinish)) {
    server_.stopAccepting();
    return Next::kEnd;
  }
  if (zel::isCommand(h, zel::kCmdOpenCsv)) {
    if (!readPayload(h, ReadPart::kPath, deadline, n)) return Next::kEnd;
    // A sender that gave up waiting for the answer (the receiver was busy)
    // has reported the failure already: its file must not appear now. (One
    // that sent its whole file and closed has more waiting to be read.)
    if (conn_.peerGoneAndDrained()) {
      kLog.line(logtext::kSenderGone);
      return Next::kEnd;
    }
    openFile(n);
    acknowledge(file_.isOpen());
  } else if (zel::isCommand(h, zel::kCmdPutCsv)) {
    if (!readPayload(h, ReadPart::kLines, deadline, n)) return Next::kEnd;
    putLine(n);
  } else if (zel::isCommand(h, zel::kCmdCloseCsv)) {
    return closeFile();
  }
  // Any other command: only its header is consumed.
  return Next::kGoOn;
}

// "FINISH__" needs the installation's account (or root), the file commands
// the database server's account, or, from a database on another host (whose
// account no local table knows), the key of one of this node's live workers
// on the "OPENCSV_"; the lines and the close of that file follow on the
// strength of it. Any other command is only consumed, and only from a
// sender that may send files, so a stranger cannot hold a place by sending
// headers. A refused sender is cut off without an answer; one log record
// per account and minute.
bool Session::admitted(const zel::MessageHeader& h, const char* raw) {
  zel::Right right = zel::Right::kDatabase;
  const bool open = zel::isCommand(h, zel::kCmdOpenCsv);
  if (zel::isCommand(h, zel::kCmdFinish)) {
    right = zel::Right::kAdmin;
  } else if (open || zel::isCommand(h, zel::kCmdPutCsv) || zel::isCommand(h, zel::kCmdCloseCsv)) {
    right = zel::Right::kDatabase;
  }
  zel::access::Gate& gate = server_.gate();
  if (gate.allows(sender_, right)) return true;
  if (right == zel::Right::kDatabase) {
    // A new "OPENCSV_" is judged by its own key.
    if (open) {
      const std::string key = zel::access::csvKeyOfHeader(raw);
      keyed_ = !key.empty() && zel::access::csvKeyRegistered(server_.settings().root, key);
    }
    if (keyed_) return true;
  }
  gate.refuse(sender_, h.command, [](const char* line) { kLog.line(line); });
  return false;
}

bool Session::readPayload(const zel::MessageHeader& h, ReadPart part, int64_t deadline, size_t& n) {
  long length = zel::headerNumber(h.length);
  // Too long for the buffer: the rest of the stream cannot be framed any
  // more, so it counts as a failed read.
  if (length < 0 || static_cast<size_t>(length) > zel::kCsvReceivePayloadMax) {
    errno = EMSGSIZE;  // the line without a deadline
    logFailedRead(part);
    return false;
  }
  n = static_cast<size_t>(length);
  std::memset(buffer_.data(), 0, n + 1);
  if (conn_.receiveAllBy(buffer_.data(), n, deadline) != 0) {
    logFailedRead(part);
    return false;
  }
  return true;
}

void Session::openFile(size_t n) {
  if (file_.isOpen()) {
    // The sender skipped "CLOSECSV"; its file ends here.
    file_.close();
    kLog.line(logtext::kFileStillOpen);
  }
  lineFailed_ = false;
  const char* path = buffer_.data();
  OpenResult r = std::strlen(path) == n ? file_.open(path) : OpenResult::kRefused;  // no zero byte inside
  if (r == OpenResult::kOpened) return;
  kLog.line(logtext::kOpenNG);
  if (r == OpenResult::kRefused) {
    kLog(logtext::kPathRefused, kLoggedPathMax, path);
  }
}

// The payload is one line or several joined by line feeds (the bridge
// batches them); either way one write.
void Session::putLine(size_t n) {
  if (!file_.isOpen()) {
    kLog.line(logtext::kPutNoFileNG);
    return;
  }
  if (!file_.appendLine(buffer_.data(), n)) {
    lineFailed_ = true;
    kLog(logtext::kPutWriteNG, errno);
  }
}

Session::Next Session::closeFile() {
  if (!file_.isOpen()) {
    kLog.line(logtext::kCloseNoFileNG);
    acknowledge(false);
    return Next::kGoOn;
  }
  bool closed = file_.close();
  if (!closed) kLog(logtext::kCloseNG, errno);
  acknowledge(closed && !lineFailed_);
  return Next::kEnd;
}

}  // namespace zel::csv
