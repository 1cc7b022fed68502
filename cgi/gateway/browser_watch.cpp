// The browser connection's end as the kernel reports it (plat::tcpEndOf),
// and the CGI program's watch thread.
#include "browser_watch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "plat_peer.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace zel::gateway {
namespace {

constexpr zel::Logger kLog{zel::kGatewayName};

int portOf(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && v >= 1 && v <= 65535 ? static_cast<int>(v) : 0;
}

template <typename Lookup>
void fill(Lookup lookup, std::string& serverAddress, int& serverPort, std::string& remoteAddress, int& remotePort) {
  const char* server = lookup("SERVER_ADDR");
  const char* remote = lookup("REMOTE_ADDR");
  serverAddress = server != nullptr ? server : "";
  remoteAddress = remote != nullptr ? remote : "";
  serverPort = portOf(lookup("SERVER_PORT"));
  remotePort = portOf(lookup("REMOTE_PORT"));
}

}  // namespace

BrowserConnection BrowserConnection::fromEnvironment() {
  BrowserConnection c;
  fill([](const char* name) { return std::getenv(name); }, c.serverAddress_, c.serverPort_, c.remoteAddress_,
       c.remotePort_);
  return c;
}

BrowserConnection BrowserConnection::fromEntries(const std::vector<std::string>& environment) {
  BrowserConnection c;
  auto lookup = [&](const char* name) -> const char* {
    const size_t n = std::strlen(name);
    for (const std::string& e : environment) {
      if (e.size() > n && e[n] == '=' && e.compare(0, n, name) == 0) return e.c_str() + n + 1;
    }
    return nullptr;
  };
  fill(lookup, c.serverAddress_, c.serverPort_, c.remoteAddress_, c.remotePort_);
  return c;
}

bool BrowserConnection::departed() const {
  if (serverPort_ == 0 || remotePort_ == 0) return false;
  // Only a FIN on the socket itself: a socket that cannot be found may be
  // named by addresses a proxy module rewrote, and the web server ends a
  // request whose socket it closed by itself.
  return plat::tcpEndOf(serverAddress_.c_str(), serverPort_, remoteAddress_.c_str(), remotePort_) ==
         plat::TcpEnd::kPeerFinished;
}

DepartureWatch::DepartureWatch(BrowserConnection browser)
    : browser_(std::move(browser)), thread_([this] { watch(); }) {}

DepartureWatch::~DepartureWatch() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
  }
  stop_.notify_one();
  thread_.join();
}

void DepartureWatch::watch() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_.wait_for(guard, std::chrono::milliseconds(kBrowserCheckMs), [this] { return stopped_; })) {
    if (!browser_.departed()) continue;
    kLog.line(logtext::kBrowserGone);
    // No page is wanted any more: the process ends here, and with it its
    // connection to zelEscort, whatever the application is doing.
    std::_Exit(0);
  }
}

}  // namespace zel::gateway
