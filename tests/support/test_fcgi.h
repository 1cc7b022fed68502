// The web server's side of FastCGI, to drive a FastCGI program without a web
// server: its listening Unix socket (the program gets it as descriptor 0), a
// connection to it, the records of one request, and the records that come
// back. Only what a responder needs: one request per connection.
#ifndef ZEL_TESTS_SUPPORT_TEST_FCGI_H
#define ZEL_TESTS_SUPPORT_TEST_FCGI_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zt::fcgi {

// Record types.
constexpr uint8_t kBeginRequest = 1;
constexpr uint8_t kAbortRequest = 2;
constexpr uint8_t kEndRequest = 3;
constexpr uint8_t kParams = 4;
constexpr uint8_t kStdin = 5;
constexpr uint8_t kStdout = 6;
constexpr uint8_t kStderr = 7;
constexpr uint8_t kGetValues = 9;

using Params = std::vector<std::pair<std::string, std::string>>;

// One record: 8-byte header (version 1), the content (at most 65535 bytes)
// and padding to a multiple of 8.
std::string record(uint8_t type, uint16_t requestId, const std::string& content);
// A whole request as the web server sends it: BEGIN_REQUEST (responder;
// the connection closed after the request, or kept for the next one with
// FCGI_KEEP_CONN), the parameters as name-value pairs in PARAMS records and
// an empty one, the body in STDIN records and an empty one.
std::string request(uint16_t requestId, const Params& params, const std::string& body = "", bool keepConn = false);

struct Record {
  uint8_t type = 0;
  uint16_t requestId = 0;
  std::string content;
};

// What the program sent: the records, and whether the bytes ended on a
// record's boundary.
struct Answer {
  std::vector<Record> records;
  bool whole = true;
  // The content of every STDOUT record, joined.
  std::string stdoutBytes() const;
  // True when the last record is END_REQUEST with request complete.
  bool ended() const;
};
Answer parse(const std::string& bytes);

// A listening Unix stream socket at `path` (removed first if it exists and
// again at destruction); connect() makes one connection to it.
class Listener {
 public:
  explicit Listener(std::string path);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd() const { return fd_; }
  int connect() const;  // -1 on failure

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace zt::fcgi

#endif
