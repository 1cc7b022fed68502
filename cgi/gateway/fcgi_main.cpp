// zelCgiScript.fcgi: the gateway as a FastCGI application that lighttpd
// starts and keeps (fastcgi.server with bin-path; the listening socket is
// descriptor 0). The FastCGI protocol comes from libfcgi; the requests run
// in request processes forked by this one (fcgi_server.h, request_slot.h),
// each of which sees its request exactly as zelCgiScript.cgi would: its
// environment, its body on standard input, its page taken from standard
// output.
//
// Settings (environment of this process, lighttpd's bin-environment):
//   ZEL_FCGI_REQUESTS  requests one request process serves before it is
//                      replaced (default 1000)
//   ZEL_FCGI_SLOTS     requests run at a time, each in its own request
//                      process (default 16, at most 96: the job requests
//                      zelEscort takes at a time); one more is answered busy
#include <fcgiapp.h>

#include <cstdlib>

#include "fcgi_server.h"

namespace {

constexpr int kDefaultRequestsPerProcess = 1000;
constexpr int kDefaultSlots = 16;
constexpr int kMaxSlots = 96;

int setting(const char* name, int fallback, int max) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && n >= 1 && n <= max ? static_cast<int>(n) : fallback;
}

}  // namespace

int main() {
  if (FCGX_Init() != 0) return 0;
  zel::gateway::serveFastCgi({setting("ZEL_FCGI_REQUESTS", kDefaultRequestsPerProcess, 1000000),
                              setting("ZEL_FCGI_SLOTS", kDefaultSlots, kMaxSlots)});
  return 0;
}
