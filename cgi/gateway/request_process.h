// The request process of zelCgiScript.fcgi: a child forked by the
// supervisor that loads the application libraries and keeps them, and runs
// one request at a time exactly as zelCgiScript.cgi runs it: the request's
// environment and nothing else, the body on standard input, standard output
// captured into a memory file the supervisor forwards (request_channel.h).
#ifndef ZEL_CGI_GATEWAY_REQUEST_PROCESS_H
#define ZEL_CGI_GATEWAY_REQUEST_PROCESS_H

namespace zel::gateway {

// The child's loop, from right after the fork: `channel`, `body` and `page`
// are its descriptors of the pair and the two files. Never returns; the
// child ends when the supervisor closes its end.
[[noreturn]] void runRequestProcess(int channel, int body, int page);

}  // namespace zel::gateway

#endif
