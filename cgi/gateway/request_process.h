// The request process of zelCgiScript.fcgi: a child forked by the
// supervisor that loads the application libraries and keeps them, and runs
// one request at a time exactly as zelCgiScript.cgi runs it: the request's
// environment and nothing else, the body on standard input, standard output
// captured into a memory file the supervisor forwards.
//
// Between the two, over a Unix stream socket pair, per request:
//   supervisor -> child: the environment, a 4-byte length (host order) and
//                        that many bytes of "NAME=value" entries, each ended
//                        by a zero byte; the body is in the body file before.
//   child -> supervisor: one byte 'D' when the page is complete in the page
//                        file. End of file instead: the child has ended.
#ifndef ZEL_GATEWAY_REQUEST_PROCESS_H
#define ZEL_GATEWAY_REQUEST_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace gateway {

// The environment of one request is at most this large; lighttpd refuses
// request headers long before.
constexpr uint32_t kMaxEnvironmentBytes = 1u << 20;
constexpr char kRequestDone = 'D';

bool sendRequest(int channel, const std::vector<std::string>& environment);
// False at end of file or on a malformed message.
bool receiveRequest(int channel, std::vector<std::string>& environment);

// The child's loop, from right after the fork: `channel`, `body` and `page`
// are its descriptors of the pair and the two files. Never returns; the
// child ends when the supervisor closes its end.
[[noreturn]] void runRequestProcess(int channel, int body, int page);

}  // namespace gateway

#endif
