// The loop of zelCgiScript.fcgi. It takes every request the web server sends
// as soon as it comes and runs up to `slots` of them at a time, each in a
// request slot of its own (request_slot.h), so no page waits in the web
// server's backlog behind another page: a request that finds every slot
// taken is answered busy (503 with Retry-After) at once, and every other one
// starts at once and is bounded by the back end's own wait. One thread
// watches the listener and the request processes' channels together, and
// the requests' connections: a request whose connection the web server
// closes, or that it aborts, has its request process killed. On a Unix
// listener the request process answers on the connection itself; the loop
// closes it after the answer, or answers it when the request process ends
// before it began (a crash, an exit).
#ifndef ZEL_CGI_GATEWAY_FCGI_SERVER_H
#define ZEL_CGI_GATEWAY_FCGI_SERVER_H

namespace zel::gateway {

struct FcgiSettings {
  int requestsPerProcess;  // a request process is replaced after this many
  int slots;               // requests run at a time, each in its own request process
};

// Serves the listener on descriptor 0 until SIGTERM or until it fails.
void serveFastCgi(const FcgiSettings& settings);

}  // namespace zel::gateway

#endif
