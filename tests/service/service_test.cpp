// zelServer run as a real process: its start-up checks, and a whole system
// started, served, paused and stopped against the private PostgreSQL.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "requestpath_support.h"
#include "test_listen.h"
#include "test_pg.h"
#include "test_run.h"
#include "test_support.h"
#include "zel_workerstatus.h"
#include "zel_limits.h"
#include "zel_logtext.h"
#include "zel_logtext_sockcom.h"

namespace {

const std::string kCaption = "zelServer error: ";

std::string serverProgram() { return zt::binDir() + "/zelServer"; }

constexpr int kPorts[] = {zel::kPortSystemLog, zel::kPortCsv, zel::kPortEscort, zel::kPortAplLog};

bool anyPortInUse() {
  for (int port : kPorts) {
    if (zt::listening(port)) return true;
  }
  return false;
}

// Runs zelServer to its end (a failing start ends it at once).
std::string failedStart(const std::map<std::string, std::string>& env) {
  zt::TempHome scratch;
  std::string errFile = scratch.path("run/stderr");
  zt::Child server(serverProgram(), {}, env, "", errFile);
  EXPECT_EQ(server.wait(20000), 1);
  return zt::readFile(errFile);
}

TEST(ServiceStart, WithoutZelHomeNothingStarts) {
  EXPECT_EQ(failedStart({{"ZEL_HOME", zt::kUnsetEnv}}),
            zt::sjis(kCaption + "環境変数ZEL_HOMEが設定されていません。\n"));
  EXPECT_FALSE(anyPortInUse());
}

TEST(ServiceStart, ConnectionCheckFailuresStopBeforeAnyChild) {
  zt::TempHome home;
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string expected;
  };
  const std::string conf = home.path("conf/coninf.dat");
  const std::vector<Case> cases = {
      {"missing file", [&] { std::remove(conf.c_str()); }, zt::sjis("接続情報がありません。")},
      {"file no writer makes", [&] { zt::writeFile(conf, "short"); },
       zt::sjis("接続情報の読み取りを失敗しました。(2)")},
      {"wrong password", [&] { rp::writeConInf(home, zt::pgDatabase(), zt::pgUser(), "not-the-password", "01"); },
       "password authentication failed"},
  };
  for (const Case& c : cases) {
    c.prepare();
    std::string err = failedStart({{"ZEL_HOME", home.root()}});
    EXPECT_EQ(err.rfind(kCaption, 0), 0u) << c.what << ": " << err;
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.what << ": " << err;
    EXPECT_FALSE(zt::fileExists(home.path("log/zelLog.txt"))) << c.what;
    EXPECT_FALSE(anyPortInUse()) << c.what;
  }
}

class WholeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // A fresh installation has no run folder: the state report makes it.
    std::filesystem::remove_all(home_.path("run"));
    ASSERT_TRUE(
        zt::pgRunSql("CREATE PROCEDURE proc_echo(IN req varchar, INOUT rep varchar, INOUT res integer) "
                     "LANGUAGE plpgsql AS $$ BEGIN rep := req; res := 0; END $$;",
                     db_.name()));
    rp::writeConInf(home_, db_.name(), zt::pgUser(), zt::pgPassword(), "02");
    server_ = std::make_unique<zt::Child>(serverProgram(), std::vector<std::string>{},
                                          std::map<std::string, std::string>{{"ZEL_HOME", home_.root()}}, "",
                                          home_.path("log/zelServer.stderr"));
    // Never probe the log receivers with a connect: an empty record ends them.
    for (int port : kPorts) ASSERT_TRUE(zt::waitForListener(port, 20000)) << port;
  }

  std::string state() { return zt::readFile(home_.path("run/zelServer.state")); }
  bool waitState(const std::string& s) {
    return zt::waitUntil([&] { return state() == s + "\n"; }, 10000);
  }
  std::string echo(const std::string& text) {
    std::string reply = rp::cgiRequest("proc_echo," + text);
    return reply.size() >= zel::kHeaderSize ? reply.substr(zel::kHeaderSize) : reply;
  }

  zt::TempHome home_;
  zt::PgTempDatabase db_{false};
  std::unique_ptr<zt::Child> server_;
};

TEST_F(WholeSystem, ServesPausesAndStopsInOrder) {
  EXPECT_TRUE(waitState("running"));
  EXPECT_EQ(echo("abc"), "00006OK0abc");

  // Pause changes the state only: the processes go on serving.
  server_->signal(SIGUSR1);
  EXPECT_TRUE(waitState("paused"));
  EXPECT_EQ(echo("still"), "00008OK0still");
  server_->signal(SIGUSR2);
  EXPECT_TRUE(waitState("running"));

  // A stop while paused runs the whole sequence too.
  server_->signal(SIGUSR1);
  EXPECT_TRUE(waitState("paused"));
  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(30000), 0);
  EXPECT_EQ(state(), "stopped\n");
  EXPECT_TRUE(zt::waitUntil([] { return !anyPortInUse(); }, 10000));
  for (const char* program : {"zelEscort", "zelExecJob", "zelJobSession"}) {
    EXPECT_TRUE(
        zt::waitUntil([&] { return rp::processesOf(home_.path(std::string("svrbin/") + program)).empty(); }, 10000))
        << program;
  }

  // The system log: the receiver's START first; zelServer's START before
  // that of the dispatcher, which zelEscort starts after it (zelGetCsvFile
  // starts beside zelServer's line, either may come first); the stop line of
  // zelServer before the receiver's own stop line, which ends the file.
  auto lines = zt::splitLines(zt::readFile(home_.path("log/zelLog.txt")));
  ASSERT_GE(lines.size(), 4u);
  auto message = [](const std::string& line) { return line.substr(zel::kTimeStampLen + 1); };
  auto position = [&](const std::string& m) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (message(lines[i]) == m) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_EQ(message(lines.front()), "zelLogReceive  :####### START #######");
  int serverStart = position("zelServer      :####### START #######");
  EXPECT_GT(serverStart, 0);
  EXPECT_GT(position("zelExecJob     :####### START #######"), serverStart);
  EXPECT_EQ(message(lines[lines.size() - 2]), "zelServer      :####### STOP  #######");
  EXPECT_EQ(message(lines.back()), "zelLogReceive  :####### STOP  #######");

  // zelEscort's own log: its start line first, the stop line of the
  // session that served "FINISH__" last.
  auto escort = zt::splitLines(zt::readFile(home_.path("log/zelEscortLog.txt")));
  ASSERT_GE(escort.size(), 2u);
  EXPECT_EQ(message(escort.front()), "main           :####### START #######");
  EXPECT_EQ(message(escort.back()), "ClientIF       :####### STOP  #######");

  auto apl = zt::splitLines(zt::readFile(home_.path("log/aplLog.txt")));
  ASSERT_EQ(apl.size(), 2u);
  EXPECT_EQ(message(apl[0]), "zelAplLog      :####### START #######");
  EXPECT_EQ(message(apl[1]), "zelAplLog      :####### STOP  #######");
}

// zelStatus against the real servers (the dispatcher publishes its workers),
// the pid file, pause and continue in the system log, and a hang-up that
// does not end the service.
TEST_F(WholeSystem, StatusPidFilePauseAndHangUp) {
  ASSERT_TRUE(waitState("running"));
  EXPECT_EQ(zt::readFile(home_.path("run/zelServer.pid")), std::to_string(server_->pid()) + "\n");
  ASSERT_TRUE(zt::waitUntil(
      [&] {
        return rp::processesOf(home_.path("svrbin/zelExecJob")).size() == 1 &&
               rp::processesOf(home_.path("svrbin/zelJobSession")).size() == 2;
      },
      10000));
  EXPECT_EQ(echo("abc"), "00006OK0abc");

  auto status = [&] {
    return zt::runProgram(zt::binDir() + "/zelStatus", {"--json"}, "", {{"ZEL_HOME", home_.root()}});
  };
  // Healthy once both workers have logged on and the dispatcher said so.
  zt::RunResult r;
  EXPECT_TRUE(zt::waitUntil(
      [&] {
        r = status();
        return r.exitCode == 0;
      },
      20000))
      << r.out;
  EXPECT_NE(r.out.find("\"health\": \"healthy\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"server\": {\"running\": true, \"paused\": false, \"pid\": " + std::to_string(server_->pid())),
            std::string::npos)
      << r.out;
  // The real zelEscort's status line: one request served so far.
  EXPECT_NE(r.out.find("\"queue\": {\"available\": true, \"waiting_requests\": 0, \"running_requests\": 0, "
                       "\"waiting_replies\": 0, \"total_requests\": 1, \"total_replies\": 1"),
            std::string::npos)
      << r.out;

  server_->signal(SIGUSR1);
  ASSERT_TRUE(waitState("paused"));
  EXPECT_TRUE(rp::waitForLog(home_, "zelServer", zt::sjis(zel::logtext::kPaused)));
  r = status();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("\"paused\": true"), std::string::npos) << r.out;
  server_->signal(SIGUSR2);
  ASSERT_TRUE(waitState("running"));
  EXPECT_TRUE(rp::waitForLog(home_, "zelServer", zt::sjis(zel::logtext::kContinued)));

  // A hang-up is a reload: the service goes on, the request path too.
  server_->signal(SIGHUP);
  EXPECT_TRUE(zt::waitUntil(
      [&] {
        return zt::readFile(home_.path("log/zelServer.stderr")).find("zelServer reload: SIGHUP\n") != std::string::npos;
      },
      10000));
  EXPECT_TRUE(server_->running());
  EXPECT_EQ(echo("after"), "00008OK0after");

  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(120000), 0);
  EXPECT_FALSE(zt::fileExists(home_.path("run/zelServer.pid")));
  EXPECT_TRUE(zt::waitUntil([] { return !anyPortInUse(); }, 10000));
  r = status();
  EXPECT_EQ(r.exitCode, 2) << r.out;
}

TEST_F(WholeSystem, StopCompletesWithReceiversAlreadyGone) {
  // The application log receiver has ended already: its step is left out
  // (no connect waits on its port), a line says so, and the sequence goes on.
  int fd = zt::connectPort(zel::kPortAplLog);
  ASSERT_GE(fd, 0);
  zt::sendBytes(fd, "99999");
  zt::closeAfterServer(fd);
  ASSERT_TRUE(zt::waitUntil([] { return !zt::listening(zel::kPortAplLog); }, 5000));

  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(10000), 0);
  EXPECT_EQ(state(), "stopped\n");
  EXPECT_TRUE(zt::waitUntil([] { return !anyPortInUse(); }, 10000));
  EXPECT_TRUE(rp::logMessages(home_, "sockComSend").empty());
  bool told = false;
  for (const std::string& m : rp::logMessages(home_, "zelServer"))
    told |= m.rfind("zelAplLog(pid ", 0) == 0 && m.find(zt::sjis(")は既に終了しています。")) != std::string::npos;
  EXPECT_TRUE(told);
}

// Whatever state the children are in, a stop ends zelServer within seconds
// and leaves no program of the installation running and no port taken.
struct StopCase {
  const char* what;
  std::vector<const char*> killed;   // SIGKILLed before the stop
  std::vector<const char*> stopped;  // SIGSTOPped: they ignore their stop message
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class StopInEveryState : public WholeSystem, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopInEveryState, EndsWithinSecondsAndLeavesNothing) {
  const StopCase& c = GetParam();
  ASSERT_TRUE(waitState("running"));
  auto signalAll = [&](const std::vector<const char*>& programs, int sig) {
    for (const char* program : programs)
      for (const rp::ProcessInfo& p : rp::processesOf(home_.path(std::string("svrbin/") + program))) ::kill(p.pid, sig);
  };
  signalAll(c.killed, SIGKILL);
  signalAll(c.stopped, SIGSTOP);
  for (const char* program : c.killed) {
    ASSERT_TRUE(
        zt::waitUntil([&] { return rp::processesOf(home_.path(std::string("svrbin/") + program)).empty(); }, 5000))
        << program;
  }

  const auto begin = std::chrono::steady_clock::now();
  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(15000), 0) << c.what;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  // Three stop messages and the stop record a second apart, a second's wait
  // on each ignored message, then at most two seconds for the rest to end.
  EXPECT_LT(took.count(), 10000) << c.what;
  EXPECT_EQ(state(), "stopped\n") << c.what;
  for (const char* program :
       {"zelLogReceive", "zelGetCsvFile", "zelEscort", "zelAplLog", "zelExecJob", "zelJobSession"}) {
    EXPECT_TRUE(rp::processesOf(home_.path(std::string("svrbin/") + program)).empty()) << c.what << ": " << program;
  }
  EXPECT_TRUE(zt::waitUntil([] { return !anyPortInUse(); }, 2000)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopInEveryState,
    ::testing::Values(StopCase{"system log receiver ended first", {"zelLogReceive"}, {}},
                      StopCase{"every child gone", {"zelLogReceive", "zelGetCsvFile", "zelEscort", "zelAplLog"}, {}},
                      StopCase{"escort ignores its stop message", {}, {"zelEscort"}},
                      StopCase{"csv receiver and escort ignore theirs", {}, {"zelGetCsvFile", "zelEscort"}}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::to_string(param.index); });

}  // namespace
