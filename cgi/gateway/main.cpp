// zelCgiScript.cgi: one form request per process (see serve_request.h).
// Always ends with status 0; where it writes no byte the web server reports
// a failed CGI program.
#include <cstdio>
#include <cstdlib>

#include "browser_watch.h"
#include "plat_child.h"
#include "serve_request.h"
#include "zel_sockcom.h"

int main() {
  plat::useBinaryStandardStreams();
  // A page writes several records: one connection for them all, and no
  // wait for the receiver's close.
  zel::keepLogConnectionsByDefault();
  try {
    // A browser that leaves ends the request (browser_watch.h).
    zel::gateway::DepartureWatch watch(zel::gateway::BrowserConnection::fromEnvironment());
    zel::gateway::serveRequest(nullptr);
    // The page is out and its log records are sent: the process ends here,
    // with the watch still asleep. Stopping and joining it would wait for
    // that thread to be scheduled, wake and end (a context switch or two,
    // and its first free() sets up a malloc arena) on every page. Nothing
    // of ours runs at exit, and the kernel closes the connections.
    std::fflush(nullptr);
    std::_Exit(0);
  } catch (...) {
    // Out of memory while reading the request: end like any failed request.
  }
  std::fflush(stdout);
  return 0;
}
