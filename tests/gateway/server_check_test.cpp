// The server process check: the pid file proof and the walk over /proc that
// stands behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "plat_proccheck.h"
#include "test_support.h"
#include "zel_programs.h"

namespace {

// Compares two ways of finding the server: reading a pid file under a temporary home, and walking
// the running processes. The first test starts a helper named zelServer and rewrites the pid file
// for each case while the walk must keep finding it. The second runs without starting a server and
// expects no proof from a stale or absent file.
class ServerCheck : public ::testing::Test {
 protected:
  void writePidFile(const std::string& text) { ASSERT_TRUE(zt::writeFile(home.path(zel::kServerPidFile), text)); }
  zt::TempHome home;
};

TEST_F(ServerCheck, PidFileProvesOnlyARunningServer) {
  zt::Child server(zt::buildDir() + "/helpers/zelServer", {});
  const std::string serverPid = std::to_string(server.pid());
  // The child may not yet show up as the server just after its start, so the cases wait for the
  // walk to find it.
  ASSERT_TRUE(zt::waitUntil([&] { return plat::serverProcessRunning(); }, 5000));
  struct Case {
    const char* what;
    std::string text;
    bool proves;
  };
  const Case cases[] = {
      {"the server's pid", serverPid, true},
      {"with a line end", serverPid + "\n", true},
      {"another process", std::to_string(getpid()) + "\n", false},
      {"no such process", "999999999\n", false},
      {"empty", "", false},
      {"not a number", "zelServer\n", false},
      {"a number and more", serverPid + " 1\n", false},
      {"leading zero", "0" + serverPid, false},
  };
  for (const Case& c : cases) {
    writePidFile(c.text);
    EXPECT_EQ(plat::serverProcessByPidFile(home.root()), c.proves) << c.what;
    // Whatever the file says, the walk still finds the running server.
    EXPECT_TRUE(plat::serverProcessRunning()) << c.what;
  }
}

TEST_F(ServerCheck, StalePidFileWithoutAServerProvesNothing) {
  // The test's own pid belongs to a live process, so being alive is not enough as proof.
  writePidFile(std::to_string(getpid()) + "\n");
  EXPECT_FALSE(plat::serverProcessByPidFile(home.root()));
  unlink(home.path(zel::kServerPidFile).c_str());
  EXPECT_FALSE(plat::serverProcessByPidFile(home.root()));
}

}  // namespace
