// zelExecJob with scripted stand-in workers (fake_worker.cpp): the choice of
// the lowest free worker, busy workers, "STOP", other answers, dead workers,
// workers that never come up, a refused Connection count and the end of
// zelEscort. The test itself owns zelJobSem, as zelEscort does.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plat_sync.h"
#include "requestpath_support.h"
#include "test_listen.h"
#include "test_support.h"
#include "zel_exit.h"
#include "zel_limits.h"
#include "zel_localsock.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"
#include "zel_objects.h"
#include "zel_workerstatus.h"

namespace {

namespace logtext = zel::logtext;

constexpr char kExecJob[] = "zelExecJob";

class DispatcherTest : public ::testing::Test {
 protected:
  // Nothing of the dispatcher's in run/: only the log receiver's socket.
  bool runHoldsOnlyTheLogSocket() {
    for (const auto& e : std::filesystem::directory_iterator(home_.path("run"))) {
      if (e.path().filename() != std::filesystem::path(zel::kLocalSocketSystemLog).filename()) return false;
    }
    return true;
  }

  void SetUp() override {
    rp::useWorkerProgram(home_, rp::helperProgram("requestpath_fake_worker"));
    logReceiver_ = std::make_unique<zt::LogReceiverProcess>("zelLogReceive", zel::kPortSystemLog);
    ASSERT_TRUE(logReceiver_->ready());
    ASSERT_TRUE(jobSem_.create(zel::kJobSemName, zel::kJobSemInitial, zel::kJobSemMax));
  }

  void TearDown() override {
    if (dispatcher_) dispatcher_->signal(SIGKILL);
    for (int i = 0; i < zel::kWorkerMax; ++i) release(i);  // let held fakes see their pipe break
  }

  void start(const std::string& connection, const std::map<std::string, std::string>& modes = {}) {
    rp::writeConInf(home_, "db", "user", "secret", connection);
    std::map<std::string, std::string> env;
    for (const auto& [index, mode] : modes) env["FAKE_WORKER_" + index] = mode;
    dispatcher_ = std::make_unique<zt::Child>(home_.path("svrbin/zelExecJob"), std::vector<std::string>{}, env);
  }

  std::vector<std::string> wakeups() { return zt::splitLines(zt::readFile(home_.path("log/wakeups.txt"))); }
  bool waitWakeups(size_t n, int timeoutMs = 10000) {
    return zt::waitUntil([&] { return wakeups().size() >= n; }, timeoutMs);
  }
  size_t answered() { return zt::splitLines(zt::readFile(home_.path("log/answered.txt"))).size(); }
  std::vector<std::string> sortedWakeups() {
    auto w = wakeups();
    std::sort(w.begin(), w.end());
    return w;
  }
  void release(int index) { zt::writeFile(home_.path("run/release" + std::to_string(index)), ""); }
  void wake(int times = 1) { ASSERT_TRUE(jobSem_.release(times)); }
  bool logged(const std::string& message, int times = 1, int timeoutMs = 10000) {
    return rp::waitForLog(home_, kExecJob, message, times, timeoutMs);
  }
  bool loggedPrefix(const std::string& prefix, int timeoutMs = 15000) {
    return zt::waitUntil(
        [&] {
          for (const std::string& m : rp::logMessages(home_, kExecJob)) {
            if (m.rfind(prefix, 0) == 0) return true;
          }
          return false;
        },
        timeoutMs);
  }
  // The worker status file, once it shows `states` (one word per worker).
  bool statusShows(const std::vector<std::string>& states, zel::WorkerStatusFile* file = nullptr,
                   int timeoutMs = 10000) {
    zel::WorkerStatusFile f;
    bool ok = zt::waitUntil(
        [&] {
          if (zel::readWorkerStatus(home_.root().c_str(), &f) != zel::kWorkerStatusOk) return false;
          if (f.count != static_cast<int>(states.size())) return false;
          for (int i = 0; i < f.count; ++i) {
            if (states[i] != zel::workerStateName(f.workers[i].state)) return false;
          }
          return true;
        },
        timeoutMs);
    if (file != nullptr) *file = f;
    return ok;
  }

  zt::TempHome home_;
  std::unique_ptr<zt::LogReceiverProcess> logReceiver_;
  plat::NamedSemaphore jobSem_;
  std::unique_ptr<zt::Child> dispatcher_;
};

TEST_F(DispatcherTest, RequestsOneAtATimeAllGoToWorkerZero) {
  start("03");
  for (size_t n = 1; n <= 4; ++n) {
    wake();
    ASSERT_TRUE(waitWakeups(n));
    // The dispatcher has read the answer and freed the entry (the status
    // file shows every worker idle) before the next request arrives.
    ASSERT_TRUE(zt::waitUntil([&] { return answered() >= n; }, 10000));
    ASSERT_TRUE(statusShows({"idle", "idle", "idle"}));
  }
  EXPECT_EQ(wakeups(), (std::vector<std::string>{"0", "0", "0", "0"}));
  EXPECT_TRUE(dispatcher_->running());
}

TEST_F(DispatcherTest, RequestsArrivingTogetherGoToWorkersZeroOneTwo) {
  start("03", {{"0", "hold"}, {"1", "hold"}, {"2", "hold"}});
  wake(3);
  ASSERT_TRUE(waitWakeups(3));
  EXPECT_EQ(sortedWakeups(), (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(DispatcherTest, WithAllBusyTheNextRequestGoesToTheFirstFreedWithinASecond) {
  start("02", {{"0", "hold"}, {"1", "hold"}});
  wake(3);
  ASSERT_TRUE(waitWakeups(2));
  zt::waitUntil([] { return false; }, 300);
  EXPECT_EQ(wakeups().size(), 2u);  // the third waits for a free worker
  release(1);
  ASSERT_TRUE(waitWakeups(3, 2500));
  EXPECT_EQ(wakeups().back(), "1");
}

TEST_F(DispatcherTest, StopEndsTheDispatcherWhileOthersAreBusy) {
  start("03", {{"0", "hold"}, {"1", "hold"}, {"2", "stop"}});
  wake(3);
  EXPECT_EQ(dispatcher_->wait(10000), 0);
  EXPECT_TRUE(logged(zel::kLogStopText));
  EXPECT_EQ(sortedWakeups(), (std::vector<std::string>{"0", "1", "2"}));
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, zel::kJobPipeFormat, i);
    EXPECT_FALSE(zt::fileExists(home_.path(name))) << name;
  }
}

TEST_F(DispatcherTest, AnAnswerOtherThanStopFreesTheEntry) {
  start("01", {{"0", "other"}});
  for (size_t n = 1; n <= 3; ++n) {
    wake();
    ASSERT_TRUE(waitWakeups(n));
  }
  EXPECT_TRUE(dispatcher_->running());
  EXPECT_EQ(rp::countLog(home_, kExecJob, zel::kLogStopText), 0);
}

TEST_F(DispatcherTest, WorkerDyingOnItsWakeUpIsRetiredAndTheWakeUpPassedOn) {
  start("02", {{"0", "die"}});
  wake();
  ASSERT_TRUE(waitWakeups(2));
  EXPECT_TRUE(logged(zt::formatText(logtext::kAnswerReadNG, EPIPE, 0)));  // end of file: the broken pipe
  for (size_t n = 3; n <= 4; ++n) {
    wake();
    ASSERT_TRUE(waitWakeups(n));
    // Worker 1 is free again (its answer read) before the next wake-up.
    ASSERT_TRUE(zt::waitUntil([&] { return answered() >= n - 1; }, 10000));
  }
  // Worker 0 is never chosen again, though it is the lowest index.
  EXPECT_EQ(wakeups(), (std::vector<std::string>{"0", "1", "1", "1"}));
}

// The end of an idle worker is seen at once (its pipe closes), not at its
// next wake-up: it is reaped and logged with its signal, and never woken.
TEST_F(DispatcherTest, WorkerKilledWhileIdleIsRetiredAtOnce) {
  start("02");
  std::vector<rp::ProcessInfo> workers;
  ASSERT_TRUE(zt::waitUntil([&] { return (workers = rp::processesOf(home_.path("svrbin/zelJobSession"))).size() == 2; },
                            10000));
  ASSERT_TRUE(statusShows({"idle", "idle"}));  // both connected, whichever came first
  wake();
  ASSERT_TRUE(waitWakeups(1));  // both are up and serving
  int victim = -1;
  for (const auto& w : workers) {
    if (w.arg1 == "0") victim = w.pid;
  }
  ASSERT_GT(victim, 0);
  ::kill(victim, SIGKILL);
  ASSERT_TRUE(logged(zt::formatText(logtext::kWorkerEndedSignal, 0, victim, SIGKILL)));
  EXPECT_FALSE(zt::fileExists("/proc/" + std::to_string(victim))) << "reaped, no zombie";
  wake();
  ASSERT_TRUE(waitWakeups(2));
  EXPECT_EQ(wakeups(), (std::vector<std::string>{"0", "1"}));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(rp::countLog(home_, kExecJob, zt::formatText(logtext::kWakeWriteNG, EPIPE, i)), 0);
}

// Workers that end are replaced after the back-off, keeping the configured
// number; the dispatcher goes on even when every worker has ended.
TEST_F(DispatcherTest, EndedWorkersAreReplacedAndTheDispatcherGoesOn) {
  start("02", {{"0", "die"}, {"1", "die"}});
  wake();
  ASSERT_TRUE(waitWakeups(2));
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(logged(zt::formatText(logtext::kWorkerRestart, index, 1000)));
    const std::string restarted = zt::formatText(logtext::kWorkerRestarted, index, 0);
    EXPECT_TRUE(loggedPrefix(restarted.substr(0, restarted.size() - 2)));  // any pid
  }
  ASSERT_TRUE(zt::waitUntil([&] { return rp::processesOf(home_.path("svrbin/zelJobSession")).size() == 2; }, 15000));
  EXPECT_TRUE(dispatcher_->running());
  EXPECT_EQ(rp::countLog(home_, kExecJob, zel::kLogStopText), 0);
}

// A worker program that never connects is tried again, 1 s, then 2 s later.
TEST_F(DispatcherTest, WorkersThatNeverConnectAreRetriedWithABackOff) {
  start("02", {{"0", "exit"}, {"1", "exit"}});
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(logged(zt::formatText(logtext::kPipeAcceptNG, EPIPE, index)));
    EXPECT_TRUE(logged(zt::formatText(logtext::kWorkerRestart, index, 1000)));
    EXPECT_TRUE(logged(zt::formatText(logtext::kWorkerRestart, index, 2000), 1, 15000));
  }
  EXPECT_TRUE(dispatcher_->running());
}

TEST_F(DispatcherTest, OneWorkerThatNeverConnectsLeavesTheOthersServing) {
  start("02", {{"0", "exit"}});
  ASSERT_TRUE(logged(zt::formatText(logtext::kPipeAcceptNG, EPIPE, 0)));
  wake();
  ASSERT_TRUE(waitWakeups(1));
  EXPECT_EQ(wakeups(), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(dispatcher_->running());
}

// The status file follows the table: idle, busy while a wake-up is held,
// down once the worker ended, idle again with the replacement's pid.
TEST_F(DispatcherTest, StatusFileShowsEachWorkerAndItsProcess) {
  start("02", {{"0", "hold"}});
  zel::WorkerStatusFile f;
  ASSERT_TRUE(statusShows({"idle", "idle"}, &f));
  EXPECT_EQ(f.configured, 2);
  EXPECT_EQ(f.dispatcherPid, dispatcher_->pid());
  std::vector<rp::ProcessInfo> workers = rp::processesOf(home_.path("svrbin/zelJobSession"));
  ASSERT_EQ(workers.size(), 2u);
  for (const auto& w : workers) EXPECT_EQ(f.workers[std::stoi(w.arg1)].pid, w.pid);

  wake();
  ASSERT_TRUE(statusShows({"busy", "idle"}));
  release(0);
  ASSERT_TRUE(statusShows({"idle", "idle"}));

  const int first = f.workers[0].pid;
  ::kill(first, SIGKILL);
  ASSERT_TRUE(statusShows({"down", "idle"}));
  ASSERT_TRUE(statusShows({"idle", "idle"}, &f, 15000));
  EXPECT_GT(f.workers[0].pid, 0);
  EXPECT_NE(f.workers[0].pid, first);
}

// A worker that answers "RCON" is not woken until it sends its index again;
// meanwhile the others serve and the status file says "reconnecting".
TEST_F(DispatcherTest, ReconnectingWorkerIsSkippedUntilItIsBack) {
  start("02", {{"0", "rcon"}});
  ASSERT_TRUE(statusShows({"idle", "idle"}));
  wake();
  ASSERT_TRUE(statusShows({"reconnecting", "idle"}));
  wake();
  ASSERT_TRUE(waitWakeups(2));
  EXPECT_EQ(wakeups(), (std::vector<std::string>{"0", "1"}));
  release(0);  // its session is back
  ASSERT_TRUE(statusShows({"idle", "idle"}));
  wake();
  ASSERT_TRUE(waitWakeups(3));
  EXPECT_EQ(wakeups().back(), "0");
}

TEST_F(DispatcherTest, EndsWhenTheOwnerOfTheJobSemaphoreIsGone) {
  start("01");
  wake();
  ASSERT_TRUE(waitWakeups(1));
  jobSem_.close();  // as when zelEscort ends
  EXPECT_EQ(dispatcher_->wait(5000), 0);
  EXPECT_TRUE(logged(zt::formatText(logtext::kSemaphoreOpenNG, ENOENT, zel::kJobSemName)));
}

TEST_F(DispatcherTest, MissingConnectionFileEndsAfterItsLogLine) {
  dispatcher_ = std::make_unique<zt::Child>(home_.path("svrbin/zelExecJob"), std::vector<std::string>{});
  EXPECT_EQ(dispatcher_->wait(10000), zel::kExitStartFailed);
  EXPECT_TRUE(logged(zel::kLogStartText));
  EXPECT_TRUE(logged(logtext::kConnectionFileNG));
}

// A count outside 1..10 never comes from the writers; such a file is refused
// whole: no pipe, no worker.
TEST_F(DispatcherTest, ConnectionCountOutsideOneToTenIsRefused) {
  for (const char* connection : {"0", "11", "-3", "abc", "99"}) {
    SCOPED_TRACE(connection);
    start(connection);
    EXPECT_EQ(dispatcher_->wait(10000), zel::kExitStartFailed);
    EXPECT_TRUE(logged(zt::formatText(logtext::kConnectionCountNG, connection)));
    EXPECT_TRUE(runHoldsOnlyTheLogSocket());
  }
  wake();
  zt::waitUntil([] { return false; }, 300);
  EXPECT_TRUE(wakeups().empty());
}

TEST_F(DispatcherTest, LeadingDigitsOfTheConnectionCountAreUsed) {
  start(" 2x", {{"0", "hold"}, {"1", "hold"}});
  wake(2);
  ASSERT_TRUE(waitWakeups(2));
  EXPECT_EQ(sortedWakeups(), (std::vector<std::string>{"0", "1"}));
}

}  // namespace
