// The request path end to end: a client speaking "CGI_REQ_" to the real
// zelEscort, which starts the real zelExecJob, which starts the real
// zelJobSession workers on the private PostgreSQL cluster.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat_sync.h"
#include "requestpath_support.h"
#include "test_listen.h"
#include "test_pg.h"
#include "test_support.h"
#include "zel_exit.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"
#include "zel_message.h"
#include "zel_objects.h"
#include "zel_shm.h"
#include "zel_workerstatus.h"

namespace {

namespace logtext = zel::logtext;

constexpr char kWorker[] = "zelJobSession";
constexpr char kExecJob[] = "zelExecJob";

struct Reply {
  std::string command, length, reserved, number, payload;
};

Reply parseReply(const std::string& raw) {
  Reply r;
  if (raw.size() < zel::kHeaderSize) return r;
  r.command = raw.substr(zel::kHdrCommand, zel::kHeaderFieldSize);
  r.length = raw.substr(zel::kHdrLength, zel::kHeaderFieldSize);
  r.reserved = raw.substr(zel::kHdrReserved, zel::kHeaderFieldSize);
  r.number = raw.substr(zel::kHdrNumber, zel::kHeaderFieldSize);
  r.payload = raw.substr(zel::kHeaderSize);
  return r;
}

std::string call(const std::string& request) { return parseReply(rp::cgiRequest(request)).payload; }

class RequestPathTest : public ::testing::Test {
 protected:
  // A database of the suite's own: tests of other areas run beside it.
  static void SetUpTestSuite() {
    database_ = new zt::PgTempDatabase(false);
    ASSERT_TRUE(database_->ok());
    ASSERT_TRUE(zt::pgRunSqlFile(zt::sourceDir() + "/tests/requestpath/requestpath_procs.sql", database_->name()));
  }
  static void TearDownTestSuite() {
    delete database_;
    database_ = nullptr;
  }

  void startSystem(int workers) {
    workerCount_ = workers;
    char connection[8];
    std::snprintf(connection, sizeof connection, "%02d", workers);
    ASSERT_NE(database_, nullptr);
    rp::writeConInf(home_, database_->name(), zt::pgUser(), zt::pgPassword(), connection);
    logReceiver_ = std::make_unique<zt::LogReceiverProcess>("zelLogReceive", zel::kPortSystemLog);
    ASSERT_TRUE(logReceiver_->ready());
    server_ = rp::startStandInServer();
    escort_ = std::make_unique<zt::Child>(home_.path("svrbin/zelEscort"), std::vector<std::string>{"ESCORT"});
    ASSERT_TRUE(zt::waitForListener(zel::kPortEscort, 10000));
    ASSERT_TRUE(zt::waitUntil(
        [&] {
          auto d = rp::processesOf(home_.path("svrbin/zelExecJob"));
          if (d.size() == 1) dispatcherPid_ = d[0].pid;
          return d.size() == 1;
        },
        10000));
    ASSERT_TRUE(zt::waitUntil([&] { return workerPids().size() == static_cast<size_t>(workers); }, 10000));
    for (int pid : workerPids()) started_.push_back(pid);
    // Every worker has logged on once each has served one request; not
    // needed for correctness (requests wait in the queue), only for timing.
    ASSERT_TRUE(rp::waitForLog(home_, kWorker, zel::kLogStartText, workers));
  }

  std::vector<int> workerPids() {
    std::vector<int> pids;
    for (const auto& c : rp::processesOf(home_.path("svrbin/zelJobSession"))) pids.push_back(c.pid);
    return pids;
  }
  int workerPid(int index) {
    for (const auto& c : rp::processesOf(home_.path("svrbin/zelJobSession"))) {
      if (c.arg1 == std::to_string(index)) return c.pid;
    }
    return -1;
  }

  void TearDown() override {
    if (escort_ && escort_->running()) {
      rp::sendFinish();
      escort_->wait(5000);
    }
    if (dispatcherPid_ > 0 && !rp::processGone(dispatcherPid_)) ::kill(dispatcherPid_, SIGKILL);
    for (int pid : started_) {
      if (!rp::processGone(pid)) ::kill(pid, SIGKILL);
    }
  }

  static zt::PgTempDatabase* database_;
  zt::TempHome home_;
  std::unique_ptr<zt::LogReceiverProcess> logReceiver_;
  std::unique_ptr<zt::Child> server_;
  std::unique_ptr<zt::Child> escort_;
  int dispatcherPid_ = -1;
  int workerCount_ = 0;
  std::vector<int> started_;
};

zt::PgTempDatabase* RequestPathTest::database_ = nullptr;

TEST_F(RequestPathTest, ProcedureAnsweringAbcGivesTheReplyText) {
  startSystem(1);
  Reply r = parseReply(rp::cgiRequest("zelrp_abc,"));
  EXPECT_EQ(r.command, zel::kCmdOk);
  EXPECT_EQ(r.length, "00000011");
  EXPECT_EQ(r.reserved, "00000000");
  EXPECT_EQ(r.payload, "00006OK0abc");
}

TEST_F(RequestPathTest, ReplyTextsOfTheDatabaseCall) {
  startSystem(1);
  struct Case {
    const char* request;
    std::string reply;
  } cases[] = {
      {"zelrp_echo,a,b,c", "00008OK0a,b,c"},  // commas after the first stay in the message
      {"zelrp_echo,", "00003OK0"},            // empty request message
      {"zelrp_refuse,", "00010OK1refused"},   // result 5 becomes the digit 1
      {"zelrp_abc", "00002NG"},               // no comma: refused before the database
      {"zelrp abc,x", "00002NG"},             // not a plain name
      {"", "00002NG"},                        // empty request text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(call(c.request), c.reply);
  }
}

TEST_F(RequestPathTest, FailingCallCarriesTheDatabaseMessageAndTheWorkerGoesOn) {
  startSystem(1);  // one worker: the next job runs on the same session
  for (const char* request : {"zelrp_nosuch,x", "zelrp_raise,"}) {
    SCOPED_TRACE(request);
    std::string reply = call(request);
    ASSERT_GE(reply.size(), 7u);
    EXPECT_EQ(reply.substr(5, 2), "NG");
    EXPECT_EQ(std::stoi(reply.substr(0, 5)), static_cast<int>(reply.size()) - 5);
    EXPECT_NE(reply.find(request[6] == 'n' ? "zelrp_nosuch" : "failed on purpose"), std::string::npos) << reply;
    EXPECT_EQ(call("zelrp_abc,"), "00006OK0abc");
  }
  // A failed call is an answer, not a worker failure: nothing is logged.
  for (const std::string& m : rp::logMessages(home_, kWorker)) {
    EXPECT_EQ(m.find("NG"), std::string::npos) << m;
  }
}

TEST_F(RequestPathTest, LongestReplyMessageGivesTheLongestReplyTextWhole) {
  startSystem(1);
  constexpr size_t kLongestMessage = zel::kQueueTextMax - 8;  // 10168
  Reply r = parseReply(rp::cgiRequest("zelrp_long," + std::to_string(kLongestMessage)));
  EXPECT_EQ(r.command, zel::kCmdOk);
  EXPECT_EQ(r.length, "00010176");
  ASSERT_EQ(r.payload.size(), zel::kQueueTextMax);
  EXPECT_EQ(r.payload, "10171OK0" + std::string(kLongestMessage, 'x'));
}

TEST_F(RequestPathTest, ConcurrentClientsEachGetTheirOwnReply) {
  startSystem(3);
  constexpr int kClients = 12;
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([i, &replies] { replies[i] = call("zelrp_slow,0.2,client" + std::to_string(i)); });
  }
  for (auto& t : clients) t.join();
  std::set<std::string> sessions;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    std::string expect = "OK0client" + std::to_string(i) + ",";
    ASSERT_GE(replies[i].size(), 5 + expect.size());
    EXPECT_EQ(replies[i].substr(5, expect.size()), expect);
    sessions.insert(replies[i].substr(5 + expect.size()));
  }
  // The work was spread over the database sessions (how evenly depends on
  // when the clients' requests arrive).
  EXPECT_GE(sessions.size(), 2u);
}

// Far more clients than workers: each count wakes one free worker, which
// takes the oldest request, so every client gets its own reply and no count
// is left over or missing (no worker finds the queue empty).
TEST_F(RequestPathTest, ManyClientsOnFewWorkersEachGetTheirOwnReply) {
  startSystem(2);
  constexpr int kClients = 60;
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([i, &replies] { replies[i] = call("zelrp_echo,client" + std::to_string(i)); });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    const std::string message = "client" + std::to_string(i);
    char length[8];
    std::snprintf(length, sizeof length, "%05zu", message.size() + 3);
    EXPECT_EQ(replies[i], std::string(length) + "OK0" + message) << i;
  }
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rp::countLog(home_, kWorker, zt::formatText(logtext::kNoRecord, i)), 0);
}

// A request quicker than the status file's interval never shows its worker
// busy there, but its count does: the file follows the workers' counts.
TEST_F(RequestPathTest, StatusFileCountsEveryRequest) {
  startSystem(2);
  auto requestsCounted = [&] {
    zel::WorkerStatusFile f;
    if (zel::readWorkerStatus(home_.root().c_str(), &f) != zel::kWorkerStatusOk) return uint64_t{0};
    uint64_t n = 0;
    for (int i = 0; i < f.count; ++i) n += f.workers[i].served + f.workers[i].failed;
    return n;
  };
  for (uint64_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(call("zelrp_abc,"), "00006OK0abc");
    EXPECT_TRUE(zt::waitUntil([&] { return requestsCounted() == n; }, 2000)) << n;
  }
}

// The stop order while one worker is busy in a call and the others are
// idle: the busy one finishes its call, and every process ends; the idle
// workers with their stop line (the busy one finds its dispatcher gone).
TEST_F(RequestPathTest, FinishWithWorkersIdleAndBusyEndsEveryone) {
  startSystem(3);
  std::vector<int> workers = workerPids();
  ASSERT_EQ(workers.size(), 3u);
  std::thread busy([] { (void)call("zelrp_slow,1,late"); });
  ASSERT_TRUE(zt::waitUntil(
      [&] {
        return zt::pgQuery("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
                           "'%zelrp_slow%' AND pid <> pg_backend_pid() AND datname = current_database()",
                           database_->name()) == "1";
      },
      10000));
  ASSERT_TRUE(rp::sendFinish());
  EXPECT_EQ(escort_->wait(10000), 0);
  EXPECT_TRUE(zt::waitUntil([&] { return rp::processGone(dispatcherPid_); }, 10000));
  for (int pid : workers) EXPECT_TRUE(zt::waitUntil([&] { return rp::processGone(pid); }, 10000)) << pid;
  busy.join();
  EXPECT_TRUE(rp::waitForLog(home_, kExecJob, zel::kLogStopText));
  EXPECT_TRUE(rp::waitForLog(home_, kWorker, zel::kLogStopText, 2));
  EXPECT_LE(rp::countLog(home_, kWorker, zel::kLogStopText), 3);
}

TEST_F(RequestPathTest, FinishEndsEscortDispatcherAndAllWorkers) {
  startSystem(3);
  EXPECT_EQ(call("zelrp_abc,"), "00006OK0abc");
  std::vector<int> workers = workerPids();
  ASSERT_EQ(workers.size(), 3u);
  ASSERT_TRUE(rp::sendFinish());
  EXPECT_EQ(escort_->wait(10000), 0);
  EXPECT_TRUE(zt::waitUntil([&] { return rp::processGone(dispatcherPid_); }, 10000));
  for (int pid : workers) EXPECT_TRUE(zt::waitUntil([&] { return rp::processGone(pid); }, 10000)) << pid;
  // One worker took the stop order and answered "STOP"; the others saw
  // their pipes break. Each logged its stop line once.
  EXPECT_TRUE(rp::waitForLog(home_, kExecJob, zel::kLogStopText));
  EXPECT_TRUE(rp::waitForLog(home_, kWorker, zel::kLogStopText, 2));
  EXPECT_LE(rp::countLog(home_, kWorker, zel::kLogStopText), 3);
}

TEST_F(RequestPathTest, KilledWorkerIsRetiredAndTheOthersServe) {
  startSystem(3);
  EXPECT_EQ(call("zelrp_abc,"), "00006OK0abc");
  int victim = workerPid(0);
  ASSERT_GT(victim, 0);
  ::kill(victim, SIGKILL);
  // Seen at once, not at its next wake-up: logged with its signal and reaped.
  ASSERT_TRUE(rp::waitForLog(home_, kExecJob, zt::formatText(logtext::kWorkerEndedSignal, 0, victim, SIGKILL)));
  EXPECT_FALSE(zt::fileExists("/proc/" + std::to_string(victim)));
  for (int i = 0; i < 5; ++i) {
    std::string message = "after" + std::to_string(i);
    EXPECT_EQ(call("zelrp_echo," + message), "00009OK0" + message);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rp::countLog(home_, kExecJob, zt::formatText(logtext::kAnswerReadNG, EPIPE, i)), 0);
  }
  // And replaced: three workers again, worker 0 a new process.
  EXPECT_TRUE(zt::waitUntil([&] { return workerPid(0) > 0 && workerPid(0) != victim; }, 15000));
  EXPECT_EQ(workerPids().size(), 3u);
}

TEST_F(RequestPathTest, WakeUpWithoutRequestIsAnsweredAndTheWorkerStaysUsable) {
  startSystem(1);
  plat::NamedSemaphore jobSem;
  ASSERT_TRUE(jobSem.open(zel::kJobSemName));
  ASSERT_TRUE(jobSem.release());
  EXPECT_TRUE(rp::waitForLog(home_, kWorker, zt::formatText(logtext::kNoRecord, 0)));
  EXPECT_EQ(call("zelrp_abc,"), "00006OK0abc");
}

TEST_F(RequestPathTest, WorkersEndWithOnlyTheirStopLineWhenTheDispatcherEnds) {
  startSystem(2);
  std::vector<int> workers = workerPids();
  ::kill(dispatcherPid_, SIGKILL);
  for (int pid : workers) EXPECT_TRUE(zt::waitUntil([&] { return rp::processGone(pid); }, 10000)) << pid;
  EXPECT_TRUE(rp::waitForLog(home_, kWorker, zel::kLogStopText, 2));
  std::vector<std::string> messages = rp::logMessages(home_, kWorker);
  EXPECT_EQ(messages,
            (std::vector<std::string>{zel::kLogStartText, zel::kLogStartText, zel::kLogStopText, zel::kLogStopText}));
}

// The queue lock is held for single operations only; a worker that cannot
// get it for its whole wait limit ends, its wake-up goes on to the next
// worker, and that one serves once the lock is back.
TEST_F(RequestPathTest, WorkerThatCannotGetTheQueueLockEndsAndAnotherTakesOver) {
  startSystem(2);
  plat::NamedSemaphore shmSem, jobSem;
  ASSERT_TRUE(shmSem.open(zel::kShmSemName));
  ASSERT_TRUE(jobSem.open(zel::kJobSemName));
  ASSERT_EQ(shmSem.wait(5000), plat::WaitResult::kSignaled);
  ASSERT_TRUE(jobSem.release());
  // Either worker may have been woken: its lines carry its index.
  auto eitherWorker = [&](const std::string& component, auto line, int timeoutMs) {
    return zt::waitUntil(
        [&] { return rp::countLog(home_, component, line(0)) + rp::countLog(home_, component, line(1)) > 0; },
        timeoutMs);
  };
  EXPECT_TRUE(eitherWorker(
      kWorker, [](int i) { return zt::formatText(logtext::kRequestLockWaitNG, ETIMEDOUT, i); }, 30000));
  EXPECT_TRUE(eitherWorker(
      kExecJob, [](int i) { return zt::formatText(logtext::kAnswerReadNG, EPIPE, i); }, 10000));
  ASSERT_TRUE(shmSem.release());
  EXPECT_TRUE(eitherWorker(
      kWorker, [](int i) { return zt::formatText(logtext::kNoRecord, i); }, 10000));
  EXPECT_EQ(call("zelrp_abc,"), "00006OK0abc");
  // The worker that ended is gone (its replacement comes after the back-off).
  EXPECT_TRUE(rp::waitForLog(home_, kExecJob, zt::formatText(logtext::kWorkerRestart, 0, 1000)) ||
              rp::waitForLog(home_, kExecJob, zt::formatText(logtext::kWorkerRestart, 1, 1000)));
}

// Start-up failures of a worker started on its own: each ends after its log
// line, with exit code 0, and only a failed logon adds the stop line.
TEST_F(RequestPathTest, WorkerStartUpFailures) {
  rp::writeConInf(home_, database_->name(), zt::pgUser(), zt::pgPassword(), "01");
  logReceiver_ = std::make_unique<zt::LogReceiverProcess>("zelLogReceive", zel::kPortSystemLog);
  ASSERT_TRUE(logReceiver_->ready());
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, zt::formatText(logtext::kWorkerIndexNG, "")},
      {{"abc"}, zt::formatText(logtext::kWorkerIndexNG, "abc")},
      {{"10"}, zt::formatText(logtext::kWorkerIndexNG, "10")},
      {{"-1"}, zt::formatText(logtext::kWorkerIndexNG, "-1")},
      {{"3"}, zt::formatText(logtext::kPipeConnectNG, ENOENT, 3)},  // no dispatcher, no pipe
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    zt::Child worker(home_.path("svrbin/zelJobSession"), c.args);
    EXPECT_EQ(worker.wait(10000), zel::kExitStartFailed);
    EXPECT_TRUE(rp::waitForLog(home_, kWorker, c.line));
    EXPECT_EQ(rp::countLog(home_, kWorker, zel::kLogStartText), ++n);
  }
  EXPECT_EQ(rp::countLog(home_, kWorker, zel::kLogStopText), 0);
}

// A worker that cannot log on ends after its log lines; with no worker
// that can serve, a request is answered NG at once, and the worker is tried
// again after the back-off.
TEST_F(RequestPathTest, WorkerThatCannotLogOnEndsAndRequestsGetNgAtOnce) {
  rp::writeConInf(home_, database_->name(), zt::pgUser(), "wrong-password", "01");
  logReceiver_ = std::make_unique<zt::LogReceiverProcess>("zelLogReceive", zel::kPortSystemLog);
  ASSERT_TRUE(logReceiver_->ready());
  server_ = rp::startStandInServer();
  escort_ = std::make_unique<zt::Child>(home_.path("svrbin/zelEscort"), std::vector<std::string>{"ESCORT"});
  ASSERT_TRUE(zt::waitForListener(zel::kPortEscort, 10000));
  ASSERT_TRUE(rp::waitForLog(home_, kWorker, zel::kLogStopText));
  std::vector<std::string> lines = rp::logMessages(home_, kWorker);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], zel::kLogStartText);
  EXPECT_EQ(lines[1].rfind(zt::fixedStart(logtext::kLogonNG), 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("password"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("wrong-password"), std::string::npos) << "the password is never logged";
  EXPECT_EQ(lines[2], zel::kLogStopText);
  ASSERT_TRUE(rp::waitForLog(home_, kExecJob, zt::formatText(logtext::kWorkerRestart, 0, 1000)));

  EXPECT_EQ(call("zelrp_abc,"), "00002NG");
  EXPECT_TRUE(rp::waitForLog(home_, kExecJob, zt::formatText(logtext::kWorkerRestart, 0, 2000), 1, 15000));
  EXPECT_EQ(rp::countLog(home_, kExecJob, zel::kLogStopText), 0);
}

}  // namespace
