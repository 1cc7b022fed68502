// One place for a request in zelCgiScript.fcgi: a request process
// (request_process.h), forked once and kept for many requests, with its
// channel and its body and page files. The FastCGI process holds several
// (fcgi_server.h) and runs one request in each at a time. Handed the web
// server's connection with a request, the request process answers there
// itself once its page is complete. A request process that crashes before
// that ends alone: the FastCGI process still holds the request and answers
// it with the waiting-room page, and the slot forks a new request process
// for its next request.
#ifndef ZEL_CGI_GATEWAY_REQUEST_SLOT_H
#define ZEL_CGI_GATEWAY_REQUEST_SLOT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plat_child.h"
#include "plat_fd.h"
#include "plat_memfile.h"

namespace zel::gateway {

enum class RequestOutcome {
  kPage,        // the page (possibly empty) is in the page file
  kExited,      // the application called exit(): what it wrote is in the page file
  kCrashed,     // killed by a signal: what it wrote is dropped
  kFailed,      // no request process could be started
  kClientGone,  // the web server ended the request: the request process was killed, no page
};

class RequestSlot {
 public:
  // A request process serves at most `requestsPerProcess` requests and is
  // then replaced (memory an application library never gives back is
  // returned with it).
  explicit RequestSlot(int requestsPerProcess) : requestsPerProcess_(requestsPerProcess) {}
  ~RequestSlot() { endChild(); }
  RequestSlot(const RequestSlot&) = delete;
  RequestSlot& operator=(const RequestSlot&) = delete;

  // Forks the request process if none runs. The child closes every
  // descriptor it inherits but its own three at once.
  [[nodiscard]] bool ready();

  // Hands one request to the request process, with the web server's
  // connection of it when `requestId` is not 0; false (kFailed) when none
  // could be started. Its end is then reported by the channel becoming
  // readable (channel()), and taken with finish().
  [[nodiscard]] bool start(const std::vector<std::string>& environment, const std::string& body,
                           int connection = -1, uint16_t requestId = 0);
  int channel() const { return channel_.get(); }
  // After the channel became readable: how the request ended. `end` tells
  // how a request process ended (kExited, kCrashed).
  [[nodiscard]] RequestOutcome finish(plat::ChildEnd& end);
  // The web server gave the started request up (its client went away): the
  // request process is killed, which closes its connection to the back end,
  // and its call is dropped there, as a CGI program's would be.
  RequestOutcome abandon();
  // The request process has begun to send the page on the connection it was
  // handed: nothing more may be written there by anyone else, and the web
  // server's close is its answer to the page, not a give-up.
  bool answering() const { return answering_ != nullptr && answering_->load() != 0; }
  // The request process has answered the handed-over request and waits for
  // the next. countServed ends such a request (finish() counts the others):
  // counted, and the request process replaced after its number of requests.
  bool answered() const;
  void countServed();

  // Hands the page file to `write` in pieces; false when reading or `write`
  // fails.
  [[nodiscard]] bool forwardPage(const std::function<bool(const char*, size_t)>& write) const;

 private:
  void endChild();
  [[nodiscard]] bool reapChild(plat::ChildEnd& end);

  int requestsPerProcess_;
  int served_ = 0;
  int pid_ = -1;
  plat::Fd channel_;
  plat::Fd body_;
  plat::Fd page_;
  plat::SharedArea shared_;
  std::atomic<uint32_t>* answering_ = nullptr;
};

}  // namespace zel::gateway

#endif
