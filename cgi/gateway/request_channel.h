// The channel between zelCgiScript.fcgi's supervisor and its request
// process: a Unix stream socket pair. Per request:
//   supervisor -> child: a 4-byte length and a 4-byte FastCGI request id
//                        (host order), then that many bytes of "NAME=value"
//                        entries, each ended by a zero byte; the body is in
//                        the body file before. With a request id (not 0)
//                        the web server's connection of the request comes
//                        along with the first byte: the child answers on it
//                        itself.
//   child -> supervisor: one byte 'D' when the page is complete in the page
//                        file, for the supervisor to send; nothing for a
//                        request it answered itself (request_process.h). End
//                        of file instead: the child has ended.
#ifndef ZEL_CGI_GATEWAY_REQUEST_CHANNEL_H
#define ZEL_CGI_GATEWAY_REQUEST_CHANNEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "plat_fd.h"

namespace zel::gateway {

// The environment of one request is at most this large; lighttpd refuses
// request headers long before.
constexpr uint32_t kMaxEnvironmentBytes = 1u << 20;
constexpr char kRequestDone = 'D';

// A request's connection to the web server, handed over with the request.
struct HandedConnection {
  plat::Fd fd;
  uint16_t requestId = 0;
  bool valid() const { return fd.valid() && requestId != 0; }
};

// Entries holding a zero byte are left out. `connection` (-1 for none) goes
// along when `requestId` is not 0. False when the whole is too large or the
// send fails.
[[nodiscard]] bool sendRequest(int channel, const std::vector<std::string>& environment, int connection = -1,
                               uint16_t requestId = 0);
// False at end of file, on a receive error, or on a malformed message (too
// long, or a last entry without its zero byte). `connection` is valid() only
// when both a request id and a descriptor came.
[[nodiscard]] bool receiveRequest(int channel, std::vector<std::string>& environment, HandedConnection& connection);

}  // namespace zel::gateway

#endif
