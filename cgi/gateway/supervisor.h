// The supervisor of zelCgiScript.fcgi: the process lighttpd starts and
// keeps. It speaks FastCGI and never loads an application library; each
// request runs in its request process (request_process.h), forked once and
// kept for many requests. A request process that crashes ends alone: the
// supervisor still holds the request and answers it with the waiting-room
// page, and forks a new request process for the next one.
#ifndef ZEL_CGI_GATEWAY_SUPERVISOR_H
#define ZEL_CGI_GATEWAY_SUPERVISOR_H

#include <functional>
#include <string>
#include <vector>

#include "plat_child.h"
#include "plat_fd.h"

namespace zel::gateway {

enum class RequestOutcome {
  kPage,        // the page (possibly empty) is in the page file
  kExited,      // the application called exit(): what it wrote is in the page file
  kCrashed,     // killed by a signal: what it wrote is dropped
  kFailed,      // no request process could be started
  kClientGone,  // the web server ended the request: the request process was killed, no page
};

class Supervisor {
 public:
  // A request process serves at most `requestsPerProcess` requests and is
  // then replaced (memory an application library never gives back is
  // returned with it).
  explicit Supervisor(int requestsPerProcess) : requestsPerProcess_(requestsPerProcess) {}
  ~Supervisor() { endChild(); }
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Forks the request process if none runs. Called between requests, so the
  // child inherits no connection of the web server.
  [[nodiscard]] bool ready();

  // Runs one request. `end` tells how a request process ended (kExited,
  // kCrashed). webServerFd (-1: none) is the request's connection to the
  // web server: when the web server closes it or aborts the request before
  // the page is done (its client went away), the request process is killed,
  // which closes its connection to the back end, and its call is dropped
  // there, as a CGI program's would be.
  [[nodiscard]] RequestOutcome run(const std::vector<std::string>& environment, const std::string& body,
                                   plat::ChildEnd& end, int webServerFd = -1);

  // Hands the page file to `write` in pieces; false when reading or `write`
  // fails.
  [[nodiscard]] bool forwardPage(const std::function<bool(const char*, size_t)>& write) const;

 private:
  void endChild();
  [[nodiscard]] bool awaitDoneOrAbort(int webServerFd);
  [[nodiscard]] bool reapChild(plat::ChildEnd& end);

  int requestsPerProcess_;
  int served_ = 0;
  int pid_ = -1;
  plat::Fd channel_;
  plat::Fd body_;
  plat::Fd page_;
};

}  // namespace zel::gateway

#endif
