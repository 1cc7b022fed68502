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

#include "fcgi_server.h"
#include "plat_path.h"
#include "zel_sockcom.h"

namespace {

constexpr int kDefaultRequestsPerProcess = 1000;
constexpr int kDefaultSlots = 16;
constexpr int kMaxSlots = 96;

}  // namespace

int main() {
  // Each request process keeps one log connection for all its pages.
  zel::keepLogConnectionsByDefault();
  if (FCGX_Init() != 0) return 0;
  zel::gateway::serveFastCgi({plat::numberSetting("ZEL_FCGI_REQUESTS", 1, 1000000, kDefaultRequestsPerProcess),
                              plat::numberSetting("ZEL_FCGI_SLOTS", 1, kMaxSlots, kDefaultSlots)});
  return 0;
}
