// Starting programs (plat_process) and the server process check
// (plat_proccheck).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plat_proccheck.h"
#include "plat_process.h"
#include "test_support.h"

namespace {

std::string helper(const std::string& name) { return zt::buildDir() + "/helpers/" + name; }

class ProcessTest : public ::testing::Test {
 protected:
  zt::TempHome home_;
  // Built from home_, so it must stay declared after it.
  std::string out_ = home_.path("run/out.txt");

  // Truncates, so a test that opens it twice never reads the output of its earlier child.
  // Close-on-exec keeps this descriptor number out of the child, which gets the file only as its
  // standard output. The caller closes it.
  int openOut() { return ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
};

TEST_F(ProcessTest, RunsWithArgumentsAndReportsExitCode) {
  int fd = openOut();
  plat::ProcessOptions o;
  o.stdoutFd = fd;
  int pid = -1;
  ASSERT_TRUE(plat::startProcess({"/bin/echo", "a b", "$HOME", ";", "*"}, o, &pid));
  close(fd);
  int code = -1;
  EXPECT_EQ(plat::waitProcess(pid, zt::scaled(5000), &code), plat::ProcessWait::kExited);
  EXPECT_EQ(code, 0);
  // Arguments reach the program as they are: no shell expands anything.
  EXPECT_EQ(zt::readFile(out_), "a b $HOME ; *\n");

  ASSERT_TRUE(plat::startProcess({"/bin/false"}, {}, &pid));
  EXPECT_EQ(plat::waitProcess(pid, zt::scaled(5000), &code), plat::ProcessWait::kExited);
  EXPECT_EQ(code, 1);
}

TEST_F(ProcessTest, StartFailuresAreReported) {
  struct Case {
    std::vector<std::string> argv;
    int error;
  };
  zt::writeFile(home_.path("run/not-executable"), "data");
  // The empty argument list and the empty program name must give EINVAL; the other rows expect the
  // error of the failed execution itself.
  const Case cases[] = {
      {{home_.path("svrbin/noSuchProgram")}, ENOENT},
      {{home_.path("run/not-executable")}, EACCES},
      {{}, EINVAL},
      {{""}, EINVAL},
      {{"no-such-program-anywhere"}, ENOENT},
  };
  // A detached program is not the caller's child, yet its start error must still arrive here as
  // false plus errno.
  for (bool detached : {false, true}) {
    for (const Case& c : cases) {
      plat::ProcessOptions o;
      o.detached = detached;
      o.searchPath = true;
      errno = 0;
      EXPECT_FALSE(plat::startProcess(c.argv, o)) << ::testing::PrintToString(c.argv);
      EXPECT_EQ(errno, c.error) << ::testing::PrintToString(c.argv) << " detached " << detached;
    }
  }
  // No child is left behind by the failed starts.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means there are no children at all; an unreaped one would have made waitpid return its
  // PID, a running one 0.
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, SearchesPathOnlyWhenAsked) {
  plat::ProcessOptions o;
  int pid = -1;
  EXPECT_FALSE(plat::startProcess({"true"}, o, &pid));
  o.searchPath = true;
  ASSERT_TRUE(plat::startProcess({"true"}, o, &pid));
  int code = -1;
  EXPECT_EQ(plat::waitProcess(pid, zt::scaled(5000), &code), plat::ProcessWait::kExited);
  EXPECT_EQ(code, 0);
}

TEST_F(ProcessTest, WorkingFolderAndInput) {
  zt::writeFile(home_.path("data/in.txt"), "line from stdin\n");
  int in = ::open(home_.path("data/in.txt").c_str(), O_RDONLY | O_CLOEXEC);
  int out = openOut();
  plat::ProcessOptions o;
  o.stdinFd = in;
  o.stdoutFd = out;
  o.workDir = home_.path("data");
  int pid = -1;
  // "-" copies standard input and the relative "in.txt" is found only from workDir, so the line
  // appearing twice proves both options.
  ASSERT_TRUE(plat::startProcess({"/bin/cat", "-", "in.txt"}, o, &pid));
  close(in);
  close(out);
  EXPECT_EQ(plat::waitProcess(pid, zt::scaled(5000)), plat::ProcessWait::kExited);
  EXPECT_EQ(zt::readFile(out_), "line from stdin\nline from stdin\n");

  // Also drops the two descriptor numbers closed above, which must not be handed to another child.
  o = {};
  o.workDir = home_.path("no/such/folder");
  errno = 0;
  EXPECT_FALSE(plat::startProcess({"/bin/true"}, o));
  EXPECT_EQ(errno, ENOENT);
}

// A descriptor without close-on-exec leaks into a child unless the child
// closes everything above 2.
TEST_F(ProcessTest, ClosesInheritedDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(leaked, 3);
  // readlink resolves /proc/self as itself, so it looks into its own descriptor table for the
  // inherited number.
  std::string fdPath = "/proc/self/fd/" + std::to_string(leaked);
  // The false pass shows that the descriptor really is inherited by default; without it, the true
  // pass could succeed for an unrelated reason.
  for (bool closeAll : {true, false}) {
    int out = openOut();
    plat::ProcessOptions o;
    o.closeInheritedFds = closeAll;
    o.stdoutFd = out;
    int pid = -1;
    ASSERT_TRUE(plat::startProcess({"/usr/bin/readlink", fdPath}, o, &pid));
    close(out);
    int code = -1;
    ASSERT_EQ(plat::waitProcess(pid, zt::scaled(5000), &code), plat::ProcessWait::kExited);
    if (closeAll) {
      EXPECT_NE(code, 0);
      EXPECT_EQ(zt::readFile(out_), "");
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(zt::readFile(out_), "/dev/null\n");
    }
  }
  close(leaked);
}

// A detached child is not ours: nothing to reap, no zombie when it ends.
TEST_F(ProcessTest, DetachedChildLeavesNoZombie) {
  plat::ProcessOptions o;
  o.detached = true;
  int pid = -1;
  ASSERT_TRUE(plat::startProcess({"/bin/sleep", "0.2"}, o, &pid));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(plat::waitProcess(pid, 0), plat::ProcessWait::kFailed);
  EXPECT_EQ(errno, ECHILD);
  // Once it has ended, its /proc entry is gone (reaped by its new parent).
  EXPECT_TRUE(zt::waitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 5000));
}

TEST_F(ProcessTest, SignalsAreResetInTheChild) {
  // Ignored and blocked here, default again in the child.
  struct sigaction ign {
  }, old{};
  // An ignored signal stays ignored across exec. Without the reset, the SIGTERM below would do
  // nothing and sleep would outlast the wait.
  ign.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ign, &old);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);
  int pid = -1;
  bool started = plat::startProcess({"/bin/sleep", "30"}, {}, &pid);
  // Restored before the assertion, because a failing ASSERT leaves the function and later tests
  // would inherit the changed signal state.
  sigaction(SIGTERM, &old, nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ASSERT_TRUE(started);
  kill(pid, SIGTERM);
  int code = -1;
  EXPECT_EQ(plat::waitProcess(pid, zt::scaled(5000), &code), plat::ProcessWait::kExited);
  // Death by signal is reported as 128 plus the signal number, here 128 + 15 = 143.
  EXPECT_EQ(code, 128 + SIGTERM);
}

TEST_F(ProcessTest, WaitTimesOut) {
  int pid = -1;
  ASSERT_TRUE(plat::startProcess({"/bin/sleep", "30"}, {}, &pid));
  // Running out of time neither ends nor reaps the child, so the same PID can be waited for again
  // below.
  EXPECT_EQ(plat::waitProcess(pid, 50), plat::ProcessWait::kRunning);
  kill(pid, SIGKILL);
  int code = -1;
  EXPECT_EQ(plat::waitProcess(pid, -1, &code), plat::ProcessWait::kExited);
  EXPECT_EQ(code, 128 + SIGKILL);
}

TEST(ServerProcessCheck, PathRule) {
  struct Case {
    const char* path;
    bool match;
  };
  // A case-sensitive match on the end of the whole path, not on the file name: "/x/notzelServer"
  // passes, while a trailing slash or "2" fails.
  const Case cases[] = {
      {"/opt/zel/svrbin/zelServer", true},
      {"zelServer", true},
      {"/x/notzelServer", true},
      {"/opt/zel/svrbin/zelserver", false},
      {"/x/zelServer.exe", false},
      {"/x/zelServer2", false},
      {"/x/zelServer/", false},
      {"", false},
      {"Server", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::isServerProcessPath(c.path), c.match) << c.path;
}

TEST(ServerProcessCheck, FindsRunningStandin) {
  zt::Child standin(helper("zelServer"), {});
  EXPECT_TRUE(zt::waitUntil([] { return plat::serverProcessRunning(); }, 5000));
  standin.signal(SIGKILL);
  standin.wait(5000);
}

// In a PID namespace of its own only its own processes are visible: the
// test re-runs itself there, while a stand-in runs outside.
TEST(ServerProcessCheck, NotFoundWithoutServer) {
  // The variable marks the inner run; without this branch it would go on to start yet another copy
  // of itself.
  if (std::getenv("ZEL_PROCCHECK_PROBE") != nullptr) {
    EXPECT_FALSE(plat::serverProcessRunning());
    return;
  }
  zt::Child probe("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", "/bin/true"});
  if (probe.wait(5000) != 0) GTEST_SKIP() << "no PID namespace here";
  zt::Child standin(helper("zelServer"), {});
  ASSERT_TRUE(zt::waitUntil([] { return plat::serverProcessRunning(); }, 5000));
  // Resolved here because "/proc/self/exe" passed on as text would name unshare's own program once
  // unshare opens it.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  zt::Child inside("/usr/bin/unshare",
                   {"--pid", "--fork", "--mount-proc", self, "--gtest_filter=ServerProcessCheck.NotFoundWithoutServer"},
                   {{"ZEL_PROCCHECK_PROBE", "1"}});
  // The inner test program exits with 0 only if its expectation held, and unshare passes that code
  // on.
  EXPECT_EQ(inside.wait(10000), 0);
}

// A persistent process's watch gives the full check's answers while the
// server comes and goes; in a PID namespace of its own, as above, so no
// other server on the machine answers for it.
TEST(ServerProcessCheck, WatchFollowsTheServer) {
  if (std::getenv("ZEL_PROCCHECK_WATCH") == nullptr) {
    zt::Child probe("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", "/bin/true"});
    if (probe.wait(5000) != 0) GTEST_SKIP() << "no PID namespace here";
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    zt::Child inside(
        "/usr/bin/unshare",
        {"--pid", "--fork", "--mount-proc", self, "--gtest_filter=ServerProcessCheck.WatchFollowsTheServer"},
        {{"ZEL_PROCCHECK_WATCH", "1"}});
    EXPECT_EQ(inside.wait(30000), 0);
    return;
  }
  zt::TempHome home;
  const std::string pidFile = home.path(zel::kServerPidFile);
  plat::ServerWatch watch;
  EXPECT_FALSE(watch.running());
  auto server = std::make_unique<zt::Child>(helper("zelServer"), std::vector<std::string>{});
  ASSERT_TRUE(zt::waitUntil([&] { return watch.running(); }, 5000));
  // A pid file naming another process changes nothing while it runs.
  ASSERT_TRUE(zt::writeFile(pidFile, std::to_string(getpid()) + "\n"));
  EXPECT_TRUE(watch.running());
  // Ended, not yet reaped: a zombie runs nothing.
  server->signal(SIGKILL);
  EXPECT_TRUE(zt::waitUntil([&] { return !watch.running(); }, 5000));
  EXPECT_FALSE(plat::serverProcessRunning());
  server->wait(5000);
  EXPECT_FALSE(watch.running());
  // Started again: found by the walk, then by its pid file.
  server = std::make_unique<zt::Child>(helper("zelServer"), std::vector<std::string>{});
  ASSERT_TRUE(zt::waitUntil([&] { return watch.running(); }, 5000));
  ASSERT_TRUE(zt::writeFile(pidFile, std::to_string(server->pid()) + "\n"));
  EXPECT_TRUE(watch.running());
  server->signal(SIGKILL);
  server->wait(5000);
  EXPECT_FALSE(watch.running());
  EXPECT_FALSE(plat::serverProcessRunning());
}

}  // namespace
