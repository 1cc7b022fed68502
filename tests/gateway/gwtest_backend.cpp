// A test application library that calls the back end through procCmd, as
// webApl does (so, unlike gwTestApl, it is linked to libzelCgiCom). A test
// puts a stand-in zelEscort on the port and decides when, or whether, the
// call is answered.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "zel_cgicom.h"

// Sends "hold,<its process id>,<the form's tag item>" and waits for the
// reply, which becomes its page: the stand-in learns which process holds
// which request's call. A failed call ends with no page and is not
// repeated.
ZEL_EXPORT int holdOnBackEnd(const zel::FormItem* items, int count) {
  const char* tag = searchItem("tag", items, count);
  char request[300];
  std::snprintf(request, sizeof request, "hold,%ld,%s", static_cast<long>(getpid()), tag != nullptr ? tag : "");
  char* reply = nullptr;
  if (procCmd(request, &reply) != 0) {
    errno = 0;
    return 1;
  }
  std::printf("Content-type: text/plain\n\nreply=%s\n", reply);
  releaseReplyText(reply);
  return 0;
}
