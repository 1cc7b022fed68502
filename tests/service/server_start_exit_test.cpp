// Every server and the service host end non-zero when they cannot start
// (systemd then shows the unit failed, scripts see it), and zero after an
// ordered stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_listen.h"
#include "test_run.h"
#include "test_support.h"
#include "zel_exit.h"

namespace {

// A listener of the test on 127.0.0.1:port, so the server cannot bind it.
class PortTaken {
 public:
  // Failure is reported through ok(), not thrown. If the port is already bound, bind returns -1,
  // listen is skipped and ok_ stays false, while fd_ remains open for the destructor to close.
  explicit PortTaken(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~PortTaken() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice and free the port while the other object still
  // counts on it.
  PortTaken(const PortTaken&) = delete;
  PortTaken& operator=(const PortTaken&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

struct StartFailure {
  const char* program;
  std::vector<std::string> args;
  int takenPort;     // 0: none
  bool withoutHome;  // ZEL_HOME unset
  const char* why;
};

TEST(ServerStartExit, EveryStartFailureEndsNonZero) {
  const std::vector<StartFailure> cases = {
      {"zelLogReceive", {}, 10010, false, "system log port taken"},
      {"zelAplLog", {}, 10013, false, "application log port taken"},
      {"zelGetCsvFile", {}, 10011, false, "CSV port taken"},
      {"zelEscort", {}, 0, false, "started without its argument"},
      {"zelExecJob", {}, 0, false, "no connection file"},
      {"zelJobSession", {"0"}, 0, false, "no connection file"},
      {"zelServer", {}, 0, true, "no ZEL_HOME"},
  };
  for (const StartFailure& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ": " + c.why);
    zt::TempHome home;
    // Declared outside the if so that the listener outlives the program run below; it is released
    // at the end of each pass, before the next case.
    std::unique_ptr<PortTaken> taken;
    if (c.takenPort != 0) {
      taken = std::make_unique<PortTaken>(c.takenPort);
      // Without the port held, the server could start normally and the case would prove nothing.
      ASSERT_TRUE(taken->ok());
    }
    std::map<std::string, std::string> env;
    if (c.withoutHome) env["ZEL_HOME"] = zt::kUnsetEnv;
    zt::RunResult r = zt::runProgram(zt::binDir() + "/" + c.program, c.args, "", env, "", 20000);
    // EXPECT rather than ASSERT, so one wrong exit code does not hide the remaining cases; the
    // trace above names the program.
    EXPECT_EQ(r.exitCode, zel::kExitStartFailed);
  }
}

TEST(ServerStartExit, OrderedStopEndsZero) {
  zt::TempHome home;
  zt::LogReceiverProcess receiver("zelLogReceive", 10010);
  // The stop has to reach a receiver that is already up, otherwise the exit code would not be that
  // of an ordered stop.
  ASSERT_TRUE(receiver.ready());
  ASSERT_TRUE(receiver.stop());
  EXPECT_EQ(receiver.child().wait(1000), zel::kExitOk);
}

}  // namespace
