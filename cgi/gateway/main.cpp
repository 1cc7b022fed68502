// zelCgiScript.cgi: one form request per process (see serve_request.h).
// Always ends with status 0; where it writes no byte the web server reports
// a failed CGI program.
#include <cstdio>

#include "serve_request.h"

int main() {
  try {
    zel::gateway::serveRequest(nullptr);
  } catch (...) {
    // Out of memory while reading the request: end like any failed request.
  }
  std::fflush(stdout);
  return 0;
}
