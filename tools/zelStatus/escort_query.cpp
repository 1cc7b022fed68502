/*
 * Sends one command to the local service over a fresh connection and picks numbers out of the text
 * that comes back. A caller passes the reply of askEscort to the parser that fits its command;
 * both parsers use the same strict field reader, which moves a shared position forward. Results
 * are meaningful only after a true return, since a failure can leave them partly filled.
 */
#include "escort_query.h"

#include <cstdlib>
#include <cstring>

#include "plat_fd.h"
#include "plat_net.h"
#include "plat_time.h"
#include "zel_limits.h"
#include "zel_message.h"

namespace zel::status {

namespace {

// Replies to these two commands are short: a status line of 84 bytes, a
// record of 9 numbers and one queued text.
constexpr size_t kReplyMax = zel::kMessageBufSize;

// Reads an optional minus, digits and the given end character, then steps past it: "-5," from 0
// gives -5 and leaves pos at 3.
bool parseField(const std::string& s, size_t& pos, char end, int64_t& out) {
  size_t start = pos;
  if (pos < s.size() && s[pos] == '-') ++pos;
  size_t digits = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  // At most 11 digits pass, so strtoll cannot overflow.
  if (pos == digits || pos - digits > 11 || pos >= s.size() || s[pos] != end) return false;
  out = std::strtoll(s.substr(start, pos - start).c_str(), nullptr, 10);
  ++pos;
  return true;
}

}  // namespace

bool askEscort(const char* command, const std::string& payload, int timeoutMs, std::string& reply) {
  plat::Fd sock;
  if (plat::connectWithRetry(zel::kPortEscort, 0, 0, sock) != plat::ConnectResult::kConnected) return false;
  plat::setReceiveTimeout(sock, timeoutMs);
  std::string message(zel::kHeaderSize, '\0');
  zel::formatHeader(message.data(), command, static_cast<long>(payload.size()), 0);
  message += payload;
  if (plat::sendAll(sock.get(), message.data(), message.size()) != 0) return false;
  char raw[zel::kHeaderSize];
  if (plat::receiveAll(sock.get(), raw, sizeof raw) != 0) return false;
  zel::MessageHeader header;
  zel::parseHeader(raw, header);
  if (!zel::isCommand(header, zel::kCmdOk)) return false;
  size_t len = static_cast<size_t>(zel::headerNumber(header.length));
  // Bounds the allocation by the peer's number; a negative length becomes huge as size_t and fails
  // here too.
  if (len > kReplyMax) return false;
  reply.assign(len, '\0');
  return len == 0 || plat::receiveAll(sock.get(), reply.data(), len) == 0;
}

bool parseStatusLine(const std::string& line, int32_t (&words)[14]) {
  size_t pos = 0;
  for (int i = 0; i < 14; ++i) {
    int64_t v = 0;
    // Thirteen fields end in a comma, the last in a line break.
    if (!parseField(line, pos, i == 13 ? '\n' : ',', v)) return false;
    words[i] = static_cast<int32_t>(v);
  }
  // Bytes after the line break make the line invalid.
  return pos == line.size();
}

bool parseRecordTime(const std::string& record, int64_t& requestTime) {
  size_t pos = 0;
  return parseField(record, pos, ',', requestTime);
}

}  // namespace zel::status
