// Job pipes, program starts, waits on several descriptors and the process
// list of the platform layer, the same on every system: the other end is
// the ipc_peer program.
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat_file.h"
#include "plat_pipe.h"
#include "plat_proccheck.h"
#include "plat_process.h"
#include "plat_procinfo.h"
#include "plat_time.h"
#include "plat_wait.h"
#include "test_support.h"

namespace {

std::string peer() { return zt::buildDir() + "/helpers/ipc_peer"; }

class PipeTest : public ::testing::Test {
 protected:
  zt::TempHome home_;
  std::string path_ = home_.path("run/ZELP001");
  plat::Fd listener_;

  // A connected pair: the dispatcher's end and the worker's.
  void connectPair(plat::Fd& server, plat::Fd& client) {
    ASSERT_TRUE(plat::pipeListen(path_, listener_));
    ASSERT_TRUE(plat::pipeConnect(path_, client));
    ASSERT_EQ(plat::pipeAccept(listener_, server, zt::scaled(5000)), plat::PipeResult::kOk);
  }
};

std::string readMessage(const plat::Fd& pipe, size_t cap = 256, int timeoutMs = 5000) {
  std::string buf(cap, '\0');
  size_t got = 0;
  if (plat::pipeRead(pipe, buf.data(), cap, got, zt::scaled(timeoutMs)) != plat::PipeResult::kOk) return "<none>";
  return buf.substr(0, got);
}

TEST_F(PipeTest, MessagesKeepTheirBoundariesAndALongOneIsCut) {
  plat::Fd server, client;
  connectPair(server, client);
  for (const std::string& m : {std::string("1"), std::string("JOB 042"), std::string(300, 'x'), std::string("end")})
    ASSERT_EQ(plat::pipeWrite(server, m.data(), m.size(), 5000), plat::PipeResult::kOk);
  EXPECT_EQ(readMessage(client), "1");
  EXPECT_EQ(readMessage(client), "JOB 042");
  EXPECT_EQ(readMessage(client, 10), std::string(10, 'x')) << "cut to the buffer, the rest dropped";
  EXPECT_EQ(readMessage(client), "end");
  ASSERT_EQ(plat::pipeWrite(client, "back", 4, 5000), plat::PipeResult::kOk);
  EXPECT_EQ(readMessage(server), "back");
  EXPECT_EQ(plat::pipeWrite(client, "", 0, 5000), plat::PipeResult::kFailed) << "an empty message is refused";
}

TEST_F(PipeTest, AClosedPeerIsTheBrokenPipe) {
  plat::Fd server, client;
  connectPair(server, client);
  client.reset();
  size_t got = 0;
  char c;
  errno = 0;
  EXPECT_EQ(plat::pipeRead(server, &c, 1, got, zt::scaled(5000)), plat::PipeResult::kBroken);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(plat::pipeWrite(server, "x", 1, 5000), plat::PipeResult::kBroken);
}

TEST_F(PipeTest, TimeOuts) {
  plat::Fd server, client;
  EXPECT_TRUE(plat::pipeListen(path_, listener_));
  errno = 0;
  EXPECT_EQ(plat::pipeAccept(listener_, server, 50), plat::PipeResult::kTimeout) << "nobody connects";
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_TRUE(plat::pipeConnect(path_, client));
  ASSERT_EQ(plat::pipeAccept(listener_, server, zt::scaled(5000)), plat::PipeResult::kOk);
  const int64_t start = plat::monotonicMs();
  size_t got = 0;
  char c;
  errno = 0;
  EXPECT_EQ(plat::pipeRead(client, &c, 1, got, 100), plat::PipeResult::kTimeout);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(plat::monotonicMs() - start, 90);
  ASSERT_EQ(plat::pipeWrite(server, "late", 4, 5000), plat::PipeResult::kOk);
  EXPECT_EQ(readMessage(client), "late") << "a timed-out read loses nothing";
}

TEST_F(PipeTest, ALiveListenerKeepsItsNameAndNoListenerRefusesConnects) {
  plat::Fd client;
  EXPECT_FALSE(plat::pipeConnect(path_, client));
  ASSERT_TRUE(plat::pipeListen(path_, listener_));
  plat::Fd second;
  errno = 0;
  EXPECT_FALSE(plat::pipeListen(path_, second));
  EXPECT_EQ(errno, EADDRINUSE);
  plat::Fd other;
  EXPECT_TRUE(plat::pipeListen(home_.path("run/ZELP002"), other)) << "another worker's pipe";
}

TEST_F(PipeTest, BreakEndsAWaitingReaderOnBothEnds) {
  plat::Fd server, client;
  connectPair(server, client);
  plat::PipeResult inThread = plat::PipeResult::kOk;
  std::thread reader([&] {
    size_t got = 0;
    char c;
    inThread = plat::pipeRead(server, &c, 1, got, zt::scaled(10000));
  });
  plat::sleepMs(100);
  plat::pipeBreak(server);
  reader.join();
  EXPECT_EQ(inThread, plat::PipeResult::kBroken);
  size_t got = 0;
  char c;
  EXPECT_EQ(plat::pipeRead(client, &c, 1, got, zt::scaled(5000)), plat::PipeResult::kBroken);
}

TEST_F(PipeTest, AWorkerProcessConnects) {
  ASSERT_TRUE(plat::pipeListen(path_, listener_));
  int pid = -1;
  ASSERT_TRUE(plat::startProcess({peer(), "pipe-echo", path_}, {}, &pid));
  plat::Fd server;
  ASSERT_EQ(plat::pipeAccept(listener_, server, zt::scaled(10000)), plat::PipeResult::kOk);
  EXPECT_EQ(readMessage(server), "hello");
  for (int i = 0; i < 20; ++i) {
    const std::string m = "job " + std::to_string(i);
    ASSERT_EQ(plat::pipeWrite(server, m.data(), m.size(), 5000), plat::PipeResult::kOk);
    EXPECT_EQ(readMessage(server), m);
  }
  EXPECT_EQ(plat::pipeFlush(server, 5000), plat::PipeResult::kOk);
  server.reset();
  int code = -1;
  EXPECT_EQ(plat::waitProcess(pid, zt::scaled(10000), &code), plat::ProcessWait::kExited);
  EXPECT_EQ(code, 0) << "the worker saw the end as the broken pipe";
}

class ProcessTest : public ::testing::Test {
 protected:
  zt::TempHome home_;
};

// Each argument reaches the program exactly as given: no shell, no
// splitting, no expansion, whatever quoting the system needs on the way.
TEST_F(ProcessTest, ArgumentsArriveExactly) {
  const std::string out = home_.path("run/args.txt");
  const std::vector<std::string> args{"plain", "a b",      "",      "\"quoted\"",    "back\\slash", "trail\\",
                                      "\\\"",  "tab\there", "$HOME", ";", "*",     "%PATH%",  "a\\\\\"b", "end\\\\"};
  std::vector<std::string> argv{peer(), "args", out};
  argv.insert(argv.end(), args.begin(), args.end());
  int pid = -1;
  ASSERT_TRUE(plat::startProcess(argv, {}, &pid));
  int code = -1;
  ASSERT_EQ(plat::waitProcess(pid, zt::scaled(10000), &code), plat::ProcessWait::kExited);
  ASSERT_EQ(code, 0);
  std::string expected;
  for (const std::string& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(zt::readFile(out), expected);
}

TEST_F(ProcessTest, ExitStatusKillAndFailures) {
  int pid = -1;
  ASSERT_TRUE(plat::startProcess({peer(), "exit", "7"}, {}, &pid));
  plat::ProcessEnd end;
  ASSERT_EQ(plat::waitProcessEnd(pid, zt::scaled(10000), &end), plat::ProcessWait::kExited);
  EXPECT_FALSE(end.signaled);
  EXPECT_EQ(end.code, 7);
  errno = 0;
  EXPECT_EQ(plat::waitProcess(pid, 0), plat::ProcessWait::kFailed) << "reaped already";

  ASSERT_TRUE(plat::startProcess({peer(), "sleep"}, {}, &pid));
  EXPECT_EQ(plat::waitProcess(pid, 50), plat::ProcessWait::kRunning);
  EXPECT_TRUE(plat::processAlive(pid));
  ASSERT_TRUE(plat::killProcess(pid));
  ASSERT_EQ(plat::waitProcessEnd(pid, zt::scaled(10000), &end), plat::ProcessWait::kExited);
  EXPECT_TRUE(end.signaled);
  EXPECT_EQ(end.code, 9);
  EXPECT_FALSE(plat::processAlive(pid));

  errno = 0;
  EXPECT_FALSE(plat::startProcess({home_.path("svrbin/no-such-program")}));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(plat::startProcess({}));
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(ProcessTest, StandardOutputAndWorkingFolder) {
  const std::string out = home_.path("log/out.txt");
  plat::Fd file;
  ASSERT_TRUE(plat::openForWrite(out, plat::WriteStart::kTruncate, 0644, file));
  plat::ProcessOptions options;
  options.stdoutFd = file.get();
  options.workDir = home_.path("log");
  int pid = -1;
  ASSERT_TRUE(plat::startProcess({peer(), "args", "args.txt", "here"}, options, &pid));
  ASSERT_EQ(plat::waitProcess(pid, zt::scaled(10000)), plat::ProcessWait::kExited);
  EXPECT_EQ(zt::readFile(home_.path("log/args.txt")), "4:here\n") << "a relative path from the working folder";
  ASSERT_TRUE(plat::startProcess({peer(), "stdout", "on stdout"}, options, &pid));
  ASSERT_EQ(plat::waitProcess(pid, zt::scaled(10000)), plat::ProcessWait::kExited);
  file.reset();
  EXPECT_EQ(zt::readFile(out), "on stdout");
}

TEST_F(ProcessTest, TheProcessListFindsAProgram) {
  int pid = -1;
  zt::setEnv("ZEL_IPC_MARK", "mark 1");
  ASSERT_TRUE(plat::startProcess({peer(), "sleep"}, {}, &pid));
  zt::unsetEnv("ZEL_IPC_MARK");
  const std::string program = plat::canonicalPath(peer());
  EXPECT_TRUE(zt::waitUntil(
      [&] {
        for (int p : plat::processesOfProgram(program))
          if (p == pid) return true;
        return false;
      },
      5000));
  EXPECT_TRUE(plat::processRuns(pid, program));
  EXPECT_EQ(plat::programName(pid), "ipc_peer");
  bool inFolder = false;
  for (int p : plat::processesInFolder(zt::buildDir() + "/helpers")) inFolder = inFolder || p == pid;
  EXPECT_TRUE(inFolder);
  EXPECT_FALSE(plat::processRuns(plat::currentPid(), program));
  std::string mark;
  EXPECT_TRUE(zt::waitUntil([&] { return plat::processEnvironment(pid, "ZEL_IPC_MARK", mark); }, 5000));
  EXPECT_EQ(mark, "mark 1") << "the environment it started with";
  EXPECT_FALSE(plat::processEnvironment(pid, "ZEL_IPC_NOT_SET", mark));
  ASSERT_TRUE(plat::killProcess(pid));
  ASSERT_EQ(plat::waitProcess(pid, zt::scaled(10000)), plat::ProcessWait::kExited);
  EXPECT_FALSE(plat::processRuns(pid, program));
}

TEST(ServerCheck, PathRule) {
  struct Case {
    const char* path;
    bool server;
  } cases[] = {{"/opt/zel/svrbin/zelServer", true}, {"zelServer", true}, {"/opt/zel/svrbin/zelServerX", false},
               {"/opt/zel/svrbin/zelEscort", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(plat::isServerProcessPath(c.path), c.server) << c.path;
}

TEST(FdEvent, JoinsAWaitOnSeveralDescriptors) {
  plat::FdEvent a, b;
  ASSERT_TRUE(a.valid());
  ASSERT_TRUE(b.valid());
  const int fds[2] = {a.fd(), b.fd()};
  EXPECT_EQ(plat::waitAnyReadable(fds, 2, 20), -1);
  b.set();
  b.set();
  EXPECT_EQ(plat::waitAnyReadable(fds, 2, zt::scaled(5000)), 1);
  EXPECT_TRUE(b.consume());
  EXPECT_FALSE(b.consume()) << "two sets, one event";
  std::thread setter([&] {
    plat::sleepMs(50);
    a.set();
  });
  EXPECT_EQ(plat::waitAnyReadable(fds, 2, zt::scaled(5000)), 0) << "set from another thread";
  setter.join();
  EXPECT_TRUE(a.consume());
  EXPECT_EQ(plat::waitAnyReadable(fds, 0, 0), -2);
}

}  // namespace

// The stop control of a service run in the foreground comes from another
// process: a signal, or on Windows the process's named stop event.
TEST(ServiceControls, StopFromAnotherProcess) {
  zt::TempHome home;
  const std::string state = home.path("run/state.txt");
  int pid = -1;
  ASSERT_TRUE(plat::startProcess({peer(), "service", state}, {}, &pid));
  ASSERT_TRUE(zt::waitUntil([&] { return zt::readFile(state) == "running\n"; }, 10000));
  ASSERT_TRUE(plat::signalStop(pid));
  int code = -1;
  ASSERT_EQ(plat::waitProcess(pid, zt::scaled(10000), &code), plat::ProcessWait::kExited);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(zt::readFile(state), "stopped\n");
}

// A child never inherits the listening end of a job pipe: once the parent
// closes it, the name is free again, child or not.
TEST_F(PipeTest, AChildDoesNotKeepTheListener) {
  ASSERT_TRUE(plat::pipeListen(path_, listener_));
  int pid = -1;
  ASSERT_TRUE(plat::startProcess({peer(), "sleep"}, {}, &pid));
  listener_.reset();
  plat::Fd again;
  EXPECT_TRUE(plat::pipeListen(path_, again)) << errno;
  ASSERT_TRUE(plat::killProcess(pid));
  ASSERT_EQ(plat::waitProcess(pid, zt::scaled(10000)), plat::ProcessWait::kExited);
}
