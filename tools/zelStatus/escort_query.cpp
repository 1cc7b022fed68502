#include "escort_query.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "escort_link.h"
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

namespace {

// The tool's one connection to the escort: kept across the looks of
// --watch, one-shot otherwise.
std::unique_ptr<zel::cgicom::EscortLink>& escortLink() {
  static std::unique_ptr<zel::cgicom::EscortLink> link;
  return link;
}

}  // namespace

void keepEscortConnection(bool keep) { escortLink() = std::make_unique<zel::cgicom::EscortLink>(keep); }

bool askEscort(const char* command, const std::string& payload, int timeoutMs, std::string& reply) {
  if (!escortLink()) keepEscortConnection(false);
  zel::cgicom::EscortLink& link = *escortLink();
  std::string message(zel::kHeaderSize, '\0');
  message += payload;
  const int64_t deadline = plat::monotonicMs() + timeoutMs;
  zel::MessageHeader header;
  if (link.request(command, message.data(), payload.size(), {}, deadline, header) !=
      zel::cgicom::EscortLink::Step::kHeaderIn) {
    return false;
  }
  const size_t len = static_cast<size_t>(zel::headerNumber(header.length));
  if (!zel::isCommand(header, zel::kCmdOk) || len > kReplyMax) {
    link.close();  // what follows is not read
    return false;
  }
  reply.assign(len, '\0');
  return link.receivePayload(reply.data(), len, deadline);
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
