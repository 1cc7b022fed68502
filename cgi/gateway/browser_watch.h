// The browser's connection to the web server, watched while its page is
// made. lighttpd (1.4.69) tells neither a CGI program nor a FastCGI back end
// that the browser left: it takes the browser's FIN for a half-close, keeps
// the request running and notices only when it writes the answer. An HTTP
// client does not half-close while it waits for its answer, so the gateway
// looks at the web server's socket itself (the request's REMOTE_ADDR,
// REMOTE_PORT, SERVER_ADDR and SERVER_PORT) and ends the request when the
// browser has finished sending: its connection to zelEscort closes, and the
// escort drops or cancels the call.
#ifndef ZEL_CGI_GATEWAY_BROWSER_WATCH_H
#define ZEL_CGI_GATEWAY_BROWSER_WATCH_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::gateway {

// How often a running request's browser connection is looked at.
constexpr int kBrowserCheckMs = 100;

class BrowserConnection {
 public:
  // From this process's environment (the CGI program).
  static BrowserConnection fromEnvironment();
  // From a request's "NAME=value" entries (the FastCGI parameters).
  static BrowserConnection fromEntries(const std::vector<std::string>& environment);

  // The browser has finished sending on the web server's socket (it closed
  // its end). False where that cannot be told (no addresses, not IPv4, no
  // such socket).
  [[nodiscard]] bool departed() const;

 private:
  std::string serverAddress_;
  std::string remoteAddress_;
  int serverPort_ = 0;
  int remotePort_ = 0;
};

// The CGI program's watch: a thread that looks at the connection every
// kBrowserCheckMs while the object lives and, when the browser has
// departed, logs it and ends the process at once.
class DepartureWatch {
 public:
  explicit DepartureWatch(BrowserConnection browser);
  ~DepartureWatch();
  DepartureWatch(const DepartureWatch&) = delete;
  DepartureWatch& operator=(const DepartureWatch&) = delete;

 private:
  void watch();

  BrowserConnection browser_;
  std::mutex lock_;
  std::condition_variable stop_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace zel::gateway

#endif
