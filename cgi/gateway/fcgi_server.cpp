// The FastCGI loop: accept, hand each request (and, on a Unix listener, its
// connection) to a free slot, close or answer it when its request process
// reports, kill it when the web server gives the request up.
#include "fcgi_server.h"

#include <fcgiapp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "browser_watch.h"
#include "plat_net.h"
#include "plat_poll.h"
#include "plat_time.h"
#include "plat_unix.h"
#include "request_slot.h"
#include "waiting_room.h"
#include "zel_form.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace zel::gateway {
namespace {

namespace logtext = zel::logtext;
constexpr zel::Logger kLog{zel::kGatewayName};

// Poller keys: slot i's channel is 2i, its request's connection 2i + 1.
constexpr uint64_t kListenerKey = ~uint64_t{0};
constexpr uint64_t kStopKey = kListenerKey - 1;
constexpr int kEventsPerWait = 64;

// FastCGI record type of the web server's abort of a request.
constexpr unsigned char kAbortRequest = 2;

// The web server has nothing more to send once the body is in: its end of
// the connection, or an abort record, means the request is no longer
// wanted. Anything else is left for the protocol library.
enum class WebServerNews { kNone, kGaveUp, kOther };

WebServerNews webServerNews(int fd) {
  unsigned char head[2];
  long n = plat::peekAvailable(fd, head, sizeof head);
  if (n == 0) return WebServerNews::kGaveUp;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? WebServerNews::kNone : WebServerNews::kGaveUp;
  return n == 2 && head[1] == kAbortRequest ? WebServerNews::kGaveUp : WebServerNews::kOther;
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

// A page of the gateway's own. One that cannot be passed on has no one left
// to be told of it.
void answer(FCGX_Request& request, const std::string& page) { (void)writeOut(request, page.data(), page.size()); }

// A request's end: its answer is out, libfcgi closes the connection. On a
// TCP listener libfcgi shuts its side down and reads until the web server
// closes (up to 2 s), so that a close with unread input cannot reset the
// answer away; the loop stands still meanwhile, and lighttpd closes a
// connection only when it next looks at it (its next request). A Unix
// socket delivers what was sent whatever the close: the request is detached
// from the listener, and libfcgi just closes it. A request its request
// process has answered itself (on a Unix listener only) is closed with
// nothing more written: libfcgi's end would add a second end of output.
// A connection the web server asked to keep (FCGI_KEEP_CONN) is closed too,
// after the answer: requests are taken from the listener only, and the
// web server opens a new connection for its next one. libfcgi leaves such
// a connection open at its end; it is closed here without the lingering
// read, which would wait for a close that a keeping web server never makes.
struct RequestEnd {
  bool unixListener = false;
  bool answered = false;
  void operator()(FCGX_Request* request) const {
    if (unixListener || request->keepConnection != 0) (void)FCGX_Detach(request);
    if (answered) {
      FCGX_Free(request, 1);
    } else {
      FCGX_Finish_r(request);
      if (request->ipcFd >= 0) FCGX_Free(request, 1);  // a kept connection
    }
    delete request;
  }
};
using Request = std::unique_ptr<FCGX_Request, RequestEnd>;

class FcgiServer {
 public:
  explicit FcgiServer(const FcgiSettings& settings) : settings_(settings) {}

  [[nodiscard]] bool open() {
    if (!poller_.open() || !plat::terminationDescriptor(stop_)) return false;
    if (!poller_.add(0, kListenerKey) || !poller_.add(stop_.get(), kStopKey)) return false;
    plat::Fd listener(0);
    unixListener_ = plat::isUnixSocket(listener);
    (void)listener.release();  // the web server's listener stays open
    // Slots are never moved: a request holds on to its slot.
    slots_.reserve(static_cast<size_t>(settings_.slots));
    // The first request process waits before the first request comes.
    addSlot();
    return true;
  }

  void run() {
    plat::Poller::Event events[kEventsPerWait];
    for (;;) {
      int n = poller_.wait(events, kEventsPerWait, running() ? kBrowserCheckMs : -1);
      if (n < 0) return;
      takeAnsweredRequests();
      // New requests after the others of this round: no slot is taken
      // again while one of its events is still to be read.
      bool listenerReady = false;
      for (int i = 0; i < n; ++i) {
        const uint64_t key = events[i].key;
        if (key == kStopKey) return;
        if (key == kListenerKey) {
          listenerReady = true;
        } else if (key % 2 == 0) {
          requestProcessReported(static_cast<size_t>(key / 2));
        } else {
          webServerSpoke(static_cast<size_t>(key / 2));
        }
      }
      checkRunningRequests();
      try {
        if (listenerReady && !acceptOne()) return;
      } catch (...) {
        // Out of memory for this request: it ends without a page.
      }
    }
  }

 private:
  struct Slot {
    std::unique_ptr<RequestSlot> process;
    Request request;  // the request it runs, null while free
    bool watchingWebServer = false;
    bool handedOver = false;  // its request process holds the connection too, and answers on it
    BrowserConnection browser;
  };

  bool running() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.request != nullptr; });
  }

  // Requests whose request process has answered them itself end here,
  // whenever this process wakes: the request process sends no report, so a
  // page wakes this process once. Before a new request looks for a slot.
  void takeAnsweredRequests() {
    for (Slot& slot : slots_) {
      if (!slot.request || !slot.handedOver || !slot.process->answered()) continue;
      unwatch(slot);
      slot.process->countServed();
      release(slot);
    }
  }

  // Looked at every kBrowserCheckMs while requests run. The web server does
  // not say when a browser leaves (browser_watch.h): a request whose browser
  // has gone has its request process killed. Nor is a handed-over
  // connection watched in the poll set (the web server's close after the
  // page would wake this process once more per page): whether the web
  // server has given such a request up is looked at here.
  void checkRunningRequests() {
    const int64_t now = plat::monotonicMs();
    if (now - lastBrowserCheck_ < kBrowserCheckMs) return;
    lastBrowserCheck_ = now;
    for (Slot& slot : slots_) {
      // A page on its way is left to arrive.
      if (!slot.request || slot.process->answering()) continue;
      if (slot.handedOver && slot.watchingWebServer) {
        webServerSpoke(slot);
        if (!slot.request) continue;
      }
      if (!slot.browser.departed()) continue;
      unwatch(slot);
      (void)slot.process->abandon();
      kLog.line(logtext::kBrowserGone);
      release(slot);
    }
  }

  void addSlot() {
    slots_.push_back(Slot{std::make_unique<RequestSlot>(settings_.requestsPerProcess), nullptr, false, false, {}});
    // A failed fork is tried again at the request, which answers with the
    // waiting room when it fails there too.
    (void)slots_.back().process->ready();
  }

  // The lowest free slot, a new one while there is room, else none.
  Slot* freeSlot() {
    for (Slot& s : slots_) {
      if (!s.request) return &s;
    }
    if (static_cast<int>(slots_.size()) >= settings_.slots) return nullptr;
    addSlot();
    return &slots_.back();
  }

  // False when the listener fails: the web server has gone.
  [[nodiscard]] bool acceptOne() {
    Request request(new FCGX_Request, RequestEnd{unixListener_});
    if (FCGX_InitRequest(request.get(), 0, 0) != 0) return false;
    if (FCGX_Accept_r(request.get()) < 0) return false;
    // Read here, in the loop: lighttpd sends a request only once it has
    // its whole body (server.stream-request-body 0, its default), so the
    // parameters and the body come at once.
    std::vector<std::string> environment = requestEnvironment(*request);
    std::string body = requestBody(*request);
    // The body ended in an error instead of its empty STDIN record: the web
    // server closed the connection, or aborted the request (libfcgi takes an
    // abort record among the body's for a protocol error and never shows it
    // again), before the body was whole. A web server starts no CGI program
    // for such a request; it is not run either, with a body cut short.
    if (FCGX_GetError(request->in) != 0) {
      kLog.line(logtext::kRequestBodyCut);
      return true;
    }
    Slot* slot = freeSlot();
    if (slot == nullptr) {
      kLog.line(logtext::kRequestSlotsFull);
      answer(*request, busyPage());
      return true;
    }
    // The request process answers on the connection itself, one wake of this
    // process less per page. Not on a TCP listener, whose close waits for
    // the web server's (RequestEnd), nor on a connection the web server
    // keeps for its next request, which is read here.
    const bool handOver = unixListener_ && request->keepConnection == 0;
    if (!slot->process->start(environment, body, handOver ? request->ipcFd : -1,
                              handOver ? static_cast<uint16_t>(request->requestId) : uint16_t{0})) {
      kLog(logtext::kRequestProcessStartNG);
      answer(*request, waitingRoomPage());
      return true;
    }
    const uint64_t index = static_cast<uint64_t>(slot - slots_.data());
    slot->request = std::move(request);
    slot->watchingWebServer = true;
    slot->handedOver = handOver;
    if (!poller_.add(slot->process->channel(), 2 * index) ||
        (!handOver && !poller_.add(slot->request->ipcFd, 2 * index + 1))) {
      // Unwatched, it could never end: it ends now, unanswered.
      unwatch(*slot);
      (void)slot->process->abandon();
      release(*slot);
      return true;
    }
    slot->browser = BrowserConnection::fromEntries(environment);
    return true;
  }

  // Before the request process is reaped or killed: its channel, and the
  // request's connection, leave the poll set.
  void unwatch(Slot& slot) {
    poller_.remove(slot.process->channel());
    if (slot.watchingWebServer && !slot.handedOver) poller_.remove(slot.request->ipcFd);
    slot.watchingWebServer = false;
  }

  // The request's end, and its slot free again with a request process
  // waiting for the next.
  void release(Slot& slot) {
    // Whatever the request process sent on the connection is the answer:
    // nothing is added to it.
    slot.request.get_deleter().answered = slot.handedOver && slot.process->answering();
    slot.handedOver = false;
    slot.request.reset();
    (void)slot.process->ready();  // a failed fork is tried again at the next request
  }

  void requestProcessReported(size_t index) {
    Slot& slot = slots_[index];
    if (!slot.request) return;  // ended earlier in this round
    FCGX_Request& request = *slot.request;
    unwatch(slot);
    plat::ChildEnd end;
    const RequestOutcome outcome = slot.process->finish(end);
    // A request process that began its answer and ended before it reported
    // has sent what it could: nothing goes after it (release).
    const bool ours = !slot.process->answering();
    switch (outcome) {
      case RequestOutcome::kExited:
        // exit() flushed what the application wrote: that is the page, as
        // a CGI program's output is when it exits.
        kLog(logtext::kRequestProcessEnded, end.code);
        [[fallthrough]];
      case RequestOutcome::kPage:
        // A page that cannot be passed on has no one left to be told of it.
        if (ours) (void)slot.process->forwardPage([&](const char* d, size_t n) { return writeOut(request, d, n); });
        break;
      case RequestOutcome::kCrashed:
        kLog(logtext::kRequestProcessSignal, end.code);
        if (ours) answer(request, waitingRoomPage());
        break;
      case RequestOutcome::kFailed:
      case RequestOutcome::kClientGone:
        kLog(logtext::kRequestProcessStartNG);
        if (ours) answer(request, waitingRoomPage());
        break;
    }
    release(slot);
  }

  void webServerSpoke(size_t index) {
    Slot& slot = slots_[index];
    if (!slot.request || !slot.watchingWebServer) return;  // ended earlier in this round
    webServerSpoke(slot);
  }

  // What the web server's connection of a running request holds.
  void webServerSpoke(Slot& slot) {
    const WebServerNews news = webServerNews(slot.request->ipcFd);
    if (news == WebServerNews::kNone) return;
    if (news == WebServerNews::kOther) {
      // Something else arrived (a management record): the page still goes
      // out, and the connection is not watched further.
      if (!slot.handedOver) poller_.remove(slot.request->ipcFd);
      slot.watchingWebServer = false;
      return;
    }
    unwatch(slot);
    (void)slot.process->abandon();
    kLog.line(logtext::kRequestProcessAbandoned);
    release(slot);
  }

  FcgiSettings settings_;
  plat::Poller poller_;
  plat::Fd stop_;
  std::vector<Slot> slots_;
  int64_t lastBrowserCheck_ = 0;
  bool unixListener_ = false;
};

}  // namespace

void serveFastCgi(const FcgiSettings& settings) {
  FcgiServer server(settings);
  if (server.open()) server.run();
}

}  // namespace zel::gateway
