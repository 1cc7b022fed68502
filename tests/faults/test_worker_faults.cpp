// Workers killed under the running system: an idle one and one busy in a
// stored procedure. The busy one's client gets "NG" at once (the procedure
// is never run again), both ends are logged and reaped, both workers are
// replaced, and zelStatus says degraded, then healthy.
#include <signal.h>

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "faults_support.h"
#include "test_pg.h"
#include "test_support.h"
#include "zel_logtext.h"

namespace {

namespace logtext = zel::logtext;

constexpr char kExecJob[] = "zelExecJob";

bool workerIs(const zel::WorkerStatusFile& f, int index, zel::WorkerState state) {
  return index < f.count && f.workers[index].state == state && f.workers[index].pid > 0;
}

TEST(WorkerFaults, KilledIdleAndBusyWorkersAreAnsweredLoggedReapedAndReplaced) {
  zt::PgTempDatabase db(false);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(zt::pgRunSqlFile(zt::sourceDir() + "/tests/requestpath/requestpath_procs.sql", db.name()));
  zt::TempHome home;
  rp::writeConInf(home, db.name(), zt::pgUser(), zt::pgPassword(), "02");
  faults::RunningSystem system(home, {});
  ASSERT_TRUE(system.ready());
  auto bothIdle = [](const zel::WorkerStatusFile& f) {
    return workerIs(f, 0, zel::WorkerState::kIdle) && workerIs(f, 1, zel::WorkerState::kIdle);
  };
  zel::WorkerStatusFile f;
  ASSERT_TRUE(faults::waitStatus(home, bothIdle, 20000, &f));
  EXPECT_EQ(faults::timedCall("zelrp_abc,").reply, "00006OK0abc");
  ASSERT_TRUE(zt::waitUntil([&] { return faults::zelStatusExit(home) == 0; }, 20000)) << "healthy at first";
  const int dispatcher = system.dispatcherPid();

  // Worker 0 (the lowest free) takes a call that would run 20 s.
  auto busyCall = std::async(std::launch::async, [] { return faults::timedCall("zelrp_slow,30,late"); });
  // Busy in the dispatcher's table is not yet running: wait for the call.
  ASSERT_TRUE(zt::waitUntil(
      [&] {
        return zt::pgQuery(
                   "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
                   "'%zelrp_slow%' AND pid <> pg_backend_pid() AND datname = current_database()",
                   db.name()) == "1";
      },
      10000));
  ASSERT_TRUE(faults::waitStatus(
      home, [](const zel::WorkerStatusFile& s) { return workerIs(s, 0, zel::WorkerState::kBusy); }, 10000, &f));
  const int busy = f.workers[0].pid, idle = f.workers[1].pid;
  ::kill(busy, SIGKILL);
  faults::Timed answered = busyCall.get();
  EXPECT_EQ(answered.reply, "00002NG");
  EXPECT_LT(answered.seconds(), 10.0) << "answered at once, not when the procedure would have ended";
  // One worker missing until its replacement has connected: the restart's
  // back-off of a second and more.
  EXPECT_TRUE(zt::waitUntil([&] { return faults::zelStatusExit(home) == 1; }, 5000)) << "degraded meanwhile";
  ::kill(idle, SIGKILL);

  for (auto [index, pid] : {std::pair{0, busy}, std::pair{1, idle}}) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(rp::waitForLog(home, kExecJob, zt::formatText(logtext::kWorkerEndedSignal, index, pid, SIGKILL)));
    EXPECT_TRUE(zt::waitUntil([&] { return faults::reaped(pid); }, 5000)) << "no zombie";
  }
  bool orphanLogged = false;
  // Worker 0's line, whatever the session.
  std::string orphanStart = zt::formatText(logtext::kOrphanAnswered, 0, 0);
  orphanStart.resize(orphanStart.size() - 2);
  for (const std::string& m : rp::logMessages(home, kExecJob)) {
    orphanLogged = orphanLogged || m.rfind(orphanStart, 0) == 0;
  }
  EXPECT_TRUE(orphanLogged);

  ASSERT_TRUE(faults::waitStatus(home, bothIdle, 20000, &f));
  EXPECT_NE(f.workers[0].pid, busy);
  EXPECT_NE(f.workers[1].pid, idle);
  EXPECT_EQ(f.workers[0].failed, 1u);
  EXPECT_TRUE(zt::waitUntil([&] { return faults::zelStatusExit(home) == 0; }, 20000)) << "healthy again";
  EXPECT_EQ(faults::timedCall("zelrp_abc,").reply, "00006OK0abc");
  EXPECT_EQ(system.dispatcherPid(), dispatcher) << "the service was not restarted";
  EXPECT_TRUE(system.stop());
}

}  // namespace

// The database session of a worker freezes (its server process stopped: the
// socket still takes our bytes, so only the call's own deadline can tell).
// The request is answered NG at the deadline, never OK, and the worker
// connects again and serves; nothing waits for the server to wake.
TEST(WorkerFaults, FrozenDatabaseSessionIsAnsweredAtTheCallWaitAndReplacedByANewOne) {
  zt::PgTempDatabase db(false);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(zt::pgRunSqlFile(zt::sourceDir() + "/tests/requestpath/requestpath_procs.sql", db.name()));
  zt::TempHome home;
  rp::writeConInf(home, db.name(), zt::pgUser(), zt::pgPassword(), "01");
  faults::RunningSystem system(home, {{"ZEL_PG_CALL_WAIT", "2"}});
  ASSERT_TRUE(system.ready());
  ASSERT_TRUE(faults::waitStatus(
      home, [](const zel::WorkerStatusFile& f) { return workerIs(f, 0, zel::WorkerState::kIdle); }, 20000));
  const std::string first = faults::timedCall("zelrp_slow,0,pid").reply;
  ASSERT_EQ(first.rfind("OK0pid,", 5), 5u) << first;
  const int backend = std::stoi(first.substr(12));

  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  faults::Timed frozen = faults::timedCall("zelrp_abc,");
  ::kill(backend, SIGCONT);
  EXPECT_EQ(frozen.reply.substr(5), "NGERROR:  no answer from the database server within 2 s; the session was closed");
  EXPECT_GE(frozen.seconds(), 1.9);
  EXPECT_LT(frozen.seconds(), 4.0) << "answered at the call's deadline";

  faults::Timed again;
  ASSERT_TRUE(zt::waitUntil(
      [&] {
        again = faults::timedCall("zelrp_abc,");
        return again.reply == "00006OK0abc";
      },
      10000))
      << again.reply;
  EXPECT_NE(faults::timedCall("zelrp_slow,0,pid").reply, first) << "a new database session";
}
