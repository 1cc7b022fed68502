#include "test_fcgi.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zt::fcgi {

namespace {

constexpr uint8_t kVersion = 1;
constexpr uint16_t kResponder = 1;
constexpr size_t kHeaderSize = 8;
// The record header has two bytes for the content length, hence this limit.
constexpr size_t kMaxContent = 65535;

// A name's or value's length: one byte below 128, else four with the top bit set.
void appendLength(std::string& out, size_t n) {
  if (n < 128) {
    out += static_cast<char>(n);
    return;
  }
  // 300 becomes 80 00 01 2c in hex. The top bit marks the long form, which leaves 31 bits for the
  // length.
  out += static_cast<char>(0x80 | ((n >> 24) & 0x7f));
  out += static_cast<char>((n >> 16) & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
}

// A stream (PARAMS, STDIN) in records of at most kMaxContent bytes, ended by
// an empty record.
std::string stream(uint8_t type, uint16_t requestId, const std::string& bytes) {
  std::string out;
  // 70000 bytes give records of 65535 and 4465 bytes and then the empty one; empty input gives the
  // empty one alone.
  for (size_t at = 0; at < bytes.size(); at += kMaxContent)
    out += record(type, requestId, bytes.substr(at, kMaxContent));
  return out + record(type, requestId, "");
}

bool fillAddress(const std::string& path, sockaddr_un& a) {
  a = {};
  a.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, so a length equal to the array size is refused
  // too.
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::string record(uint8_t type, uint16_t requestId, const std::string& content) {
  // Content past 65535 bytes is cut off here, so longer data has to come through stream().
  const size_t n = std::min(content.size(), kMaxContent);
  // Fills the content up to a multiple of 8: 5 bytes get 3 more. The outer modulo turns 8 into 0
  // when nothing is needed.
  const size_t padding = (8 - n % 8) % 8;
  std::string out;
  out += static_cast<char>(kVersion);
  out += static_cast<char>(type);
  out += static_cast<char>(requestId >> 8);
  out += static_cast<char>(requestId & 0xff);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n & 0xff);
  out += static_cast<char>(padding);
  out += '\0';
  out.append(content, 0, n);
  out.append(padding, '\0');
  return out;
}

std::string request(uint16_t requestId, const Params& params, const std::string& body, bool keepConn) {
  // Role, flags (FCGI_KEEP_CONN, 1, or 0: the program closes the connection
  // after the request), reserved.
  std::string begin{static_cast<char>(kResponder >> 8), static_cast<char>(kResponder & 0xff), keepConn ? '\1' : '\0', 0, 0, 0, 0, 0};
  std::string pairs;
  for (const auto& [name, value] : params) {
    appendLength(pairs, name.size());
    appendLength(pairs, value.size());
    pairs += name;
    pairs += value;
  }
  return record(kBeginRequest, requestId, begin) + stream(kParams, requestId, pairs) + stream(kStdin, requestId, body);
}

std::string Answer::stdoutBytes() const {
  std::string out;
  for (const Record& r : records) {
    if (r.type == kStdout) out += r.content;
  }
  return out;
}

bool Answer::ended() const {
  // END_REQUEST: application status (4 bytes), protocol status (0: request complete), reserved.
  return !records.empty() && records.back().type == kEndRequest && records.back().content.size() == 8 &&
         records.back().content[4] == 0;
}

Answer parse(const std::string& bytes) {
  Answer answer;
  size_t at = 0;
  while (at + kHeaderSize <= bytes.size()) {
    // char may be signed, so each byte becomes a uint8_t before it is shifted or compared.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    const size_t length = static_cast<size_t>(byte(4)) << 8 | byte(5);
    const size_t total = kHeaderSize + length + byte(6);
    // A wrong version or a record cut short ends the loop with at still on its first byte, so
    // whole becomes false below.
    if (byte(0) != kVersion || at + total > bytes.size()) break;
    answer.records.push_back(
        {byte(1), static_cast<uint16_t>(byte(2) << 8 | byte(3)), bytes.substr(at + kHeaderSize, length)});
    at += total;
  }
  answer.whole = at == bytes.size();
  return answer;
}

// A socket file left at the path would make bind fail, so it is removed first. After a failed bind
// or listen fd_ is -1, and the destructor then leaves the path alone.
Listener::Listener(std::string path) : path_(std::move(path)) {
  sockaddr_un a;
  if (!fillAddress(path_, a)) return;
  ::unlink(path_.c_str());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Listener::~Listener() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

// The caller owns the returned descriptor and closes it; -1 means failure. The listener's backlog
// lets this succeed before anyone has called accept.
int Listener::connect() const {
  sockaddr_un a;
  if (!fillAddress(path_, a)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace zt::fcgi
