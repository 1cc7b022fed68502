// Waiting for a listener without connecting to it, and a log receiver for
// tests. A bare connect-and-close is a broken record to zelLogReceive and
// zelAplLog (they log "msgReceive() NG1" for it), so never probe them with
// zt::waitForPort: use waitForListener or LogReceiverProcess.
#ifndef ZEL_TESTS_SUPPORT_TEST_LISTEN_H
#define ZEL_TESTS_SUPPORT_TEST_LISTEN_H

#include <memory>
#include <string>

#include "test_support.h"

namespace zt {

// True while a TCP socket listens on 127.0.0.1:port in this network
// namespace (the system's table of TCP sockets).
bool listening(int port);
bool waitForListener(int port, int timeoutMs);

// Starts zelLogReceive or zelAplLog from the built programs; it inherits the
// current ZEL_HOME (create a TempHome first).
class LogReceiverProcess {
 public:
  LogReceiverProcess(const std::string& program, int port);
  // Waits until it listens; false when it ended or did not get there in time.
  bool ready(int timeoutMs = 5000);
  // Sends the stop record "99999" and waits for the exit; false on time-out.
  bool stop(int timeoutMs = 5000);
  Child& child() { return *child_; }

 private:
  int port_;
  std::unique_ptr<Child> child_;
};

}  // namespace zt

#endif
