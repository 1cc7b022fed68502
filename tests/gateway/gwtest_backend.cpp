// A test application library that calls the back end through procCmd, as
// webApl does (so, unlike gwTestApl, it is linked to libzelCgiCom). A test
// puts a stand-in zelEscort on the port and decides when, or whether, the
// call is answered.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "zel_cgicom.h"

// Sends "hold,<its process id>" and waits for the reply, which becomes its
// page: the stand-in learns which process holds the call. A failed call
// ends with no page and is not repeated.
ZEL_EXPORT int holdOnBackEnd(const zel::FormItem*, int) {
  char request[32];
  std::snprintf(request, sizeof request, "hold,%ld", static_cast<long>(getpid()));
  char* reply = nullptr;
  if (procCmd(request, &reply) != 0) {
    errno = 0;
    return 1;
  }
  std::printf("Content-type: text/plain\n\nreply=%s\n", reply);
  releaseReplyText(reply);
  return 0;
}
