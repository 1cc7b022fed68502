// The request process of zelCgiScript.fcgi: a child forked by the
// supervisor that loads the application libraries and keeps them, and runs
// one request at a time exactly as zelCgiScript.cgi runs it: the request's
// environment and nothing else, the body on standard input, standard output
// captured into a memory file. Handed the web server's connection with the
// request (request_channel.h), it sends the page there itself once the page
// is complete; else the supervisor forwards the page file.
#ifndef ZEL_CGI_GATEWAY_REQUEST_PROCESS_H
#define ZEL_CGI_GATEWAY_REQUEST_PROCESS_H

#include <atomic>
#include <cstdint>

namespace zel::gateway {

constexpr uint32_t kAnswerSending = 1;
constexpr uint32_t kAnswered = 2;

// The child's loop, from right after the fork: `channel`, `body` and `page`
// are its descriptors of the pair and the two files. `answering` is shared
// with the supervisor, 0 while a handed-over request runs: kAnswerSending
// just before the child sends its first byte to the web server, so that from
// then on the supervisor neither writes on that connection nor takes the web
// server's close for a give-up; kAnswered once the page is sent: the slot
// may take the next request, which the child reads once it has cleared this
// one away. That is its only report of such a request: the supervisor reads
// it when it next wakes, so a page wakes it once (for the request), not
// twice. Never returns; the child ends when the supervisor closes its end.
[[noreturn]] void runRequestProcess(int channel, int body, int page, std::atomic<uint32_t>* answering);

}  // namespace zel::gateway

#endif
