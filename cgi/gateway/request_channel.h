// The channel between zelCgiScript.fcgi's supervisor and its request
// process: a Unix stream socket pair. Per request:
//   supervisor -> child: the environment, a 4-byte length (host order) and
//                        that many bytes of "NAME=value" entries, each ended
//                        by a zero byte; the body is in the body file before.
//   child -> supervisor: one byte 'D' when the page is complete in the page
//                        file. End of file instead: the child has ended.
#ifndef ZEL_CGI_GATEWAY_REQUEST_CHANNEL_H
#define ZEL_CGI_GATEWAY_REQUEST_CHANNEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace zel::gateway {

// The environment of one request is at most this large; lighttpd refuses
// request headers long before.
constexpr uint32_t kMaxEnvironmentBytes = 1u << 20;
constexpr char kRequestDone = 'D';

// Entries holding a zero byte are left out. False when the whole is too
// large or the send fails.
[[nodiscard]] bool sendRequest(int channel, const std::vector<std::string>& environment);
// False at end of file, on a receive error, or on a malformed message (too
// long, or a last entry without its zero byte).
[[nodiscard]] bool receiveRequest(int channel, std::vector<std::string>& environment);

}  // namespace zel::gateway

#endif
