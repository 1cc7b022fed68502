// zelCgiScript.fcgi: the gateway as a FastCGI application that lighttpd
// starts and keeps (fastcgi.server with bin-path; the listening socket is
// descriptor 0). The FastCGI protocol comes from libfcgi; the requests run
// in a request process forked by this one (supervisor.h), which sees each
// request exactly as zelCgiScript.cgi would: its environment, its body on
// standard input, its page taken from standard output.
//
// Settings (environment of this process, lighttpd's bin-environment):
//   ZEL_FCGI_REQUESTS  requests one request process serves before it is
//                      replaced (default 1000)
#include <fcgiapp.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "supervisor.h"
#include "waiting_room.h"
#include "zel_form.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace {

namespace logtext = zel::logtext;
constexpr zel::Logger kLog{zel::kGatewayName};
constexpr int kDefaultRequestsPerProcess = 1000;

int requestsPerProcess() {
  const char* text = std::getenv("ZEL_FCGI_REQUESTS");
  if (text == nullptr) return kDefaultRequestsPerProcess;
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && n >= 1 && n <= 1000000 ? static_cast<int>(n) : kDefaultRequestsPerProcess;
}

std::vector<std::string> requestEnvironment(const FCGX_Request& request) {
  std::vector<std::string> environment;
  for (char** e = request.envp; e != nullptr && *e != nullptr; ++e) environment.emplace_back(*e);
  return environment;
}

// The body as the CGI gateway would read it. It stops reading at the form
// data limit, so more is never needed: whatever lies beyond that limit is
// read and dropped (a reply before the whole body would confuse the web
// server).
std::string requestBody(FCGX_Request& request) {
  std::string body;
  char piece[16384];
  for (;;) {
    int n = FCGX_GetStr(piece, sizeof piece, request.in);
    if (n <= 0) break;
    size_t room = zel::kFormDataSize > body.size() ? zel::kFormDataSize - body.size() : 0;
    body.append(piece, std::min(room, static_cast<size_t>(n)));
  }
  return body;
}

bool writeOut(FCGX_Request& request, const char* data, size_t n) {
  while (n > 0) {
    int chunk = static_cast<int>(std::min<size_t>(n, 1 << 20));
    if (FCGX_PutStr(data, chunk, request.out) != chunk) return false;
    data += chunk;
    n -= static_cast<size_t>(chunk);
  }
  return true;
}

void serve(zel::gateway::Supervisor& supervisor, FCGX_Request& request) {
  std::vector<std::string> environment = requestEnvironment(request);
  std::string body = requestBody(request);
  // The body ended in an error instead of its empty STDIN record: the web
  // server closed the connection, or aborted the request (libfcgi takes an
  // abort record among the body's for a protocol error and never shows it
  // again), before the body was whole. A web server starts no CGI program
  // for such a request; it is not run either, with a body cut short.
  if (FCGX_GetError(request.in) != 0) {
    kLog.line(logtext::kRequestBodyCut);
    return;
  }
  plat::ChildEnd end;
  switch (supervisor.run(environment, body, end, request.ipcFd)) {
    case zel::gateway::RequestOutcome::kPage:
      // A page that cannot be passed on has no one left to be told of it.
      (void)supervisor.forwardPage([&](const char* d, size_t n) { return writeOut(request, d, n); });
      return;
    case zel::gateway::RequestOutcome::kExited:
      // exit() flushed what the application wrote: that is the page, as a
      // CGI program's output is when it exits.
      kLog(logtext::kRequestProcessEnded, end.code);
      // A page that cannot be passed on has no one left to be told of it.
      (void)supervisor.forwardPage([&](const char* d, size_t n) { return writeOut(request, d, n); });
      return;
    case zel::gateway::RequestOutcome::kCrashed: {
      kLog(logtext::kRequestProcessSignal, end.code);
      std::string page = zel::gateway::waitingRoomPage();
      writeOut(request, page.data(), page.size());
      return;
    }
    case zel::gateway::RequestOutcome::kClientGone:
      kLog.line(logtext::kRequestProcessAbandoned);
      return;
    case zel::gateway::RequestOutcome::kFailed: {
      kLog(logtext::kRequestProcessStartNG);
      std::string page = zel::gateway::waitingRoomPage();
      writeOut(request, page.data(), page.size());
      return;
    }
  }
}

}  // namespace

int main() {
  if (FCGX_Init() != 0) return 0;
  zel::gateway::Supervisor supervisor(requestsPerProcess());
  FCGX_Request request;
  if (FCGX_InitRequest(&request, 0, 0) != 0) return 0;
  for (;;) {
    // Forked here, between requests: the request process inherits no
    // connection of the web server.
    // A failed fork is tried again by run(), which answers with the
    // waiting room when it fails there too.
    (void)supervisor.ready();
    if (FCGX_Accept_r(&request) < 0) break;
    try {
      serve(supervisor, request);
    } catch (...) {
      // Out of memory for this request: it ends without a page.
    }
    FCGX_Finish_r(&request);
  }
  return 0;
}
