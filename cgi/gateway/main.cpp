// zelCgiScript.cgi: one form request per process (see serve_request.h).
// Always ends with status 0; where it writes no byte the web server reports
// a failed CGI program.
#include <cstdio>

#include "browser_watch.h"
#include "serve_request.h"
#include "zel_sockcom.h"

int main() {
  // A page writes several records: one connection for them all, and no
  // wait for the receiver's close.
  zel::keepLogConnectionsByDefault();
  try {
    // A browser that leaves ends the request (browser_watch.h).
    zel::gateway::DepartureWatch watch(zel::gateway::BrowserConnection::fromEnvironment());
    zel::gateway::serveRequest(nullptr);
  } catch (...) {
    // Out of memory while reading the request: end like any failed request.
  }
  std::fflush(stdout);
  return 0;
}
