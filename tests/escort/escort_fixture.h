// A fresh zelEscort for each test: a throwaway installation root whose
// svrbin holds only a stand-in dispatcher (or nothing), the stand-in
// zelServer, a client for port 10012 and a test worker that plays a job
// session worker on the queue.
#ifndef ZEL_TESTS_ESCORT_ESCORT_FIXTURE_H
#define ZEL_TESTS_ESCORT_ESCORT_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace et {

// $ZEL_BUILD_DIR/helpers/<name>.
std::string helperPath(const std::string& name);

// 32 header bytes: command (8), "%08ld" length, "00000000", "%08d" number.
std::string header(const std::string& command, long length, int number = 0);
// A whole request: header with the payload's length, then the payload.
std::string message(const std::string& command, const std::string& payload);

// One exchange on port 10012 (or the local socket beside it): connect,
// send, read to the server's close.
std::string exchange(const std::string& bytes, int timeoutMs = 10000, bool local = false);

// "NG_ERR__" with length 0 and any session number.
bool isError(const std::string& reply);

// Plays one job session worker on the queue of the current ZEL_HOME.
class TestWorker {
 public:
  struct Request {
    std::string text;
    int session = -1;
    int slot = -1;
  };
  // Waits (bounded) until a request is waiting, then takes it under
  // zelShmSem. False when none came.
  bool take(Request& out, int timeoutMs = 5000);
  // Adds the reply to `request` under zelShmSem and, when `signal`, sets the
  // session's event.
  bool reply(const Request& request, const std::string& text, bool signal = true);
  // Take one request and answer it.
  bool answer(const std::string& text, Request* taken = nullptr);
  // Takes under zelShmSem with record kind 1 once; the raw result.
  int takeOnce(Request& out);
};

// The 14 status words, or an empty vector.
std::vector<int> readStatus();

class EscortTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // svrbin/zelExecJob -> the stand-in dispatcher (off: svrbin is empty).
  void installStandinDispatcher();
  // Starts zelEscort "ESCORT" and waits until its listener and objects are up.
  void startEscort();
  std::unique_ptr<zt::Child> runEscort(const std::vector<std::string>& args);
  // Settings for the next zelEscort started (its environment).
  std::map<std::string, std::string> escortEnv_;
  std::string logPath() const { return home_->path("log/zelEscortLog.txt"); }
  struct LogLine {
    std::string stamp, name, message;  // name without its padding
  };
  std::vector<LogLine> logLines() const;
  bool logHas(const std::string& message) const;
  bool logHasPrefix(const std::string& prefix) const;
  bool waitForLog(const std::string& message, int timeoutMs = 5000) const;

  std::unique_ptr<zt::TempHome> home_;
  std::unique_ptr<zt::Child> standin_;
  std::unique_ptr<zt::Child> escort_;
  TestWorker worker_;
};

}  // namespace et

#endif
