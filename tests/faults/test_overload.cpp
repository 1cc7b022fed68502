// Overload: every worker busy in a procedure that sleeps and 200 more
// clients. Each client gets its answer or "BUSY____" within the queue wait
// plus a second, nothing is lost, the queue's counts add up, a status is
// served meanwhile, and the next request is served at once when the workers
// are free.
//
// Departed clients: a request whose client goes away while it waits is
// never run; one whose client goes away while it runs is cancelled in the
// database (its transaction rolled back) and the worker serves the next
// request at once; one whose client only shuts its sending side down is
// still answered. The departures are shown over both of the escort's
// transports: the port and its Unix socket.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults_support.h"
#include "test_pg.h"
#include "zel_message.h"
#include "zel_logtext.h"
#include "zel_logtext_escort.h"

namespace {

namespace escorttext = zel::logtext::escort;

constexpr int kWorkers = 10;
constexpr int kClients = 200;
constexpr int kQueueWaitMs = 2000;

struct RawCall {
  std::string raw;  // header and payload as they came
  double seconds = 0;
};

RawCall timedRaw(const std::string& request) {
  RawCall r;
  auto sent = faults::Clock::now();
  r.raw = rp::cgiRequest(request, 60000);
  r.seconds = std::chrono::duration<double>(faults::Clock::now() - sent).count();
  return r;
}

bool isBusy(const std::string& raw) { return raw.size() == zel::kHeaderSize && raw.compare(0, 8, zel::kCmdBusy) == 0; }

std::string payloadOf(const std::string& raw) {
  return raw.size() >= zel::kHeaderSize && raw.compare(0, 8, zel::kCmdOk) == 0 ? raw.substr(zel::kHeaderSize) : "";
}

// D_STATUS: the 14 status words.
std::vector<long> queueStatus() {
  int fd = zt::connectPort(zel::kPortEscort);
  if (fd < 0) return {};
  char header[zel::kHeaderSize];
  zel::formatHeader(header, zel::kCmdStatus, 0, 0);
  std::string raw;
  if (zt::sendBytes(fd, std::string(header, sizeof header))) raw = zt::readToClose(fd, 10000);
  ::close(fd);
  std::vector<long> words;
  if (raw.size() <= zel::kHeaderSize) return words;
  for (size_t at = zel::kHeaderSize; at < raw.size();) {
    size_t end = raw.find_first_of(",\n", at);
    if (end == std::string::npos) break;
    words.push_back(std::stol(raw.substr(at, end - at)));
    at = end + 1;
  }
  return words;
}

int countIn(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string activeCalls(const std::string& procedure) {
  return "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" + procedure +
         "%' AND pid <> pg_backend_pid() AND datname = current_database()";
}

TEST(Overload, EveryClientAnsweredOrBusyWithinTheWaitNothingLost) {
  zt::PgTempDatabase db(false);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(zt::pgRunSqlFile(zt::sourceDir() + "/tests/requestpath/requestpath_procs.sql", db.name()));
  zt::TempHome home;
  rp::writeConInf(home, db.name(), zt::pgUser(), zt::pgPassword(), std::to_string(kWorkers));
  faults::RunningSystem system(home, {{"ZEL_QUEUE_WAIT_MS", std::to_string(kQueueWaitMs)}});
  ASSERT_TRUE(system.ready());
  ASSERT_TRUE(faults::waitStatus(
      home,
      [](const zel::WorkerStatusFile& f) {
        if (f.count != kWorkers) return false;
        for (int i = 0; i < kWorkers; ++i) {
          if (f.workers[i].state != zel::WorkerState::kIdle) return false;
        }
        return true;
      },
      30000));

  std::vector<std::future<RawCall>> slow;
  for (int i = 0; i < kWorkers; ++i) {
    slow.push_back(std::async(std::launch::async, [i] { return timedRaw("zelrp_slow,8,s" + std::to_string(i)); }));
  }
  ASSERT_TRUE(zt::waitUntil([&] { return zt::pgQuery(activeCalls("zelrp_slow"), db.name()) == "10"; }, 20000));

  std::vector<std::future<RawCall>> crowd;
  for (int i = 0; i < kClients; ++i) {
    crowd.push_back(std::async(std::launch::async, [i] { return timedRaw("zelrp_echo,c" + std::to_string(i)); }));
  }
  // The waiting requests leave sessions for the other commands.
  ASSERT_TRUE(zt::waitUntil([] { return queueStatus().size() == 14 && queueStatus()[2] >= 80; }, 10000))
      << "requests queued behind the busy workers";
  const auto asked = faults::Clock::now();
  EXPECT_EQ(queueStatus().size(), 14u) << "a status while every job session waits";
  EXPECT_LT(std::chrono::duration<double>(faults::Clock::now() - asked).count(), 1.0);
  int busy = 0, answered = 0;
  for (int i = 0; i < kClients; ++i) {
    RawCall r = crowd[static_cast<size_t>(i)].get();
    SCOPED_TRACE(i);
    const std::string text = payloadOf(r.raw);
    if (isBusy(r.raw)) {
      ++busy;
    } else {
      EXPECT_EQ(text.substr(5), "OK0c" + std::to_string(i)) << "its own answer, or busy";
      ++answered;
    }
    EXPECT_LT(r.seconds, kQueueWaitMs / 1000.0 + 1.0);
  }
  EXPECT_EQ(busy + answered, kClients);
  EXPECT_GT(busy, 0) << "the workers were busy for longer than the wait";

  for (int i = 0; i < kWorkers; ++i) {
    RawCall r = slow[static_cast<size_t>(i)].get();
    const std::string text = payloadOf(r.raw);
    const std::string expected = "OK0s" + std::to_string(i) + ",";
    EXPECT_EQ(text.substr(5, expected.size()), expected) << i;
  }

  // Served normally at once.
  RawCall next = timedRaw("zelrp_abc,");
  EXPECT_EQ(payloadOf(next.raw), "00006OK0abc");
  EXPECT_LT(next.seconds, 1.0);

  // Every request added is answered, taken back or still counted.
  std::vector<long> status = queueStatus();
  ASSERT_EQ(status.size(), 14u);
  EXPECT_EQ(status[2], 0) << "waiting requests";
  EXPECT_EQ(status[3], 0) << "running requests";
  EXPECT_EQ(status[4], 0) << "waiting replies";
  const std::string escortLog = zt::readFile(home.path("log/zelEscortLog.txt"));
  const int withdrawn = countIn(escortLog, zt::fixedStart(escorttext::kBusyAnswer));
  const int neverQueued = countIn(escortLog, zt::fixedStart(escorttext::kBusyNoSession));
  EXPECT_EQ(withdrawn + neverQueued, busy);
  EXPECT_EQ(status[9] - status[10], withdrawn) << "added minus fetched: the requests taken back";
  EXPECT_EQ(status[10], kWorkers + answered + 1) << "every answer fetched once";
}

// A client that sends its request on the connection `fd` and closes once
// `leave` says so.
class LeavingClient {
 public:
  LeavingClient(int fd, const std::string& request) : fd_(fd) {
    char header[zel::kHeaderSize];
    zel::formatHeader(header, zel::kCmdCgiRequest, static_cast<long>(request.size()), 0);
    sent_ = fd_ >= 0 && zt::sendBytes(fd_, std::string(header, sizeof header) + request);
  }
  ~LeavingClient() { leave(); }
  bool sent() const { return sent_; }
  void leave() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Shuts the sending side down and reads the answer: the client is still there.
  std::string shutSendingAndRead() {
    if (fd_ < 0 || ::shutdown(fd_, SHUT_WR) != 0) return "";
    return zt::readToClose(fd_, 60000);
  }

 private:
  int fd_;
  bool sent_ = false;
};

enum class Transport { kTcp, kUnix };

class DepartedClients : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_TRUE(zt::pgRunSqlFile(zt::sourceDir() + "/tests/requestpath/requestpath_procs.sql", db_.name()));
    // Writes its request message, then sleeps as long as the message says.
    zt::pgQuery("CREATE TABLE zelrp_written (v varchar); GRANT ALL ON zelrp_written TO PUBLIC", db_.name());
    zt::pgQuery(
        "CREATE PROCEDURE zelrp_write(req IN varchar, rep INOUT varchar, res INOUT integer) "
        "LANGUAGE plpgsql AS $$ BEGIN INSERT INTO zelrp_written VALUES (req); "
        "PERFORM pg_sleep(split_part(req, ',', 1)::float8); rep := 'written'; res := 0; END $$",
        db_.name());
    rp::writeConInf(home_, db_.name(), zt::pgUser(), zt::pgPassword(), "01");
    system_ = std::make_unique<faults::RunningSystem>(home_, std::map<std::string, std::string>{});
    ASSERT_TRUE(system_->ready());
    ASSERT_TRUE(faults::waitStatus(
        home_,
        [](const zel::WorkerStatusFile& f) {
          return f.count == 1 && f.workers[0].state == zel::WorkerState::kIdle && f.workers[0].pid > 0;
        },
        30000));
  }

  // A connection to the escort over the transport under test.
  int connectEscort() {
    return GetParam() == Transport::kTcp ? zt::connectPort(zel::kPortEscort)
                                         : zt::connectUnix(home_.path("run/zelEscort.sock"));
  }
  std::string written() { return zt::pgQuery("SELECT count(*) FROM zelrp_written", db_.name()); }
  bool logged(const std::string& what) {
    return zt::readFile(home_.path("log/zelEscortLog.txt")).find(what) != std::string::npos;
  }

  zt::PgTempDatabase db_{false};
  zt::TempHome home_;
  std::unique_ptr<faults::RunningSystem> system_;
};

TEST_P(DepartedClients, WaitingRequestIsNeverRun) {
  auto busy = std::async(std::launch::async, [] { return timedRaw("zelrp_slow,6,busy"); });
  ASSERT_TRUE(zt::waitUntil([&] { return zt::pgQuery(activeCalls("zelrp_slow"), db_.name()) == "1"; }, 20000));
  LeavingClient client(connectEscort(), "zelrp_write,0,never");
  ASSERT_TRUE(client.sent());
  ASSERT_TRUE(zt::waitUntil([] { return queueStatus().size() == 14 && queueStatus()[2] == 1; }, 10000))
      << "queued behind the busy worker";
  client.leave();
  EXPECT_TRUE(zt::waitUntil([&] { return logged(zt::fixedStart(escorttext::kRequestTakenBack)); }, 5000));
  EXPECT_EQ(queueStatus()[2], 0) << "out of the queue before the worker is free";
  EXPECT_EQ(payloadOf(busy.get().raw).substr(5, 8), "OK0busy,") << "the client that stayed is answered";
  // Were it still queued, the worker would take it before this one.
  EXPECT_EQ(payloadOf(timedRaw("zelrp_abc,").raw), "00006OK0abc");
  EXPECT_EQ(written(), "0");
}

TEST_P(DepartedClients, RunningCallIsCancelledAndRolledBack) {
  LeavingClient client(connectEscort(), "zelrp_write,60,cancelled");
  ASSERT_TRUE(client.sent());
  ASSERT_TRUE(zt::waitUntil([&] { return zt::pgQuery(activeCalls("zelrp_write"), db_.name()) == "1"; }, 20000));
  client.leave();
  const auto left = faults::Clock::now();
  ASSERT_TRUE(zt::waitUntil([&] { return zt::pgQuery(activeCalls("zelrp_write"), db_.name()) == "0"; }, 5000));
  EXPECT_LT(std::chrono::duration<double>(faults::Clock::now() - left).count(), 1.0) << "gone within a second";
  RawCall next = timedRaw("zelrp_abc,");
  EXPECT_EQ(payloadOf(next.raw), "00006OK0abc");
  EXPECT_LT(next.seconds, 1.0) << "the only worker is free at once";
  EXPECT_EQ(written(), "0") << "its transaction rolled back";
  EXPECT_TRUE(logged(zt::fixedStart(escorttext::kCallCancelled)));
  EXPECT_TRUE(zt::waitUntil([&] { return logged(zt::fixedStart(escorttext::kReplyDiscarded)); }, 5000));
  EXPECT_TRUE(rp::waitForLog(home_, "zelJobSession", zt::formatText(zel::logtext::kCallCancelled, 0, 0)));
  std::vector<long> status = queueStatus();
  ASSERT_EQ(status.size(), 14u);
  EXPECT_EQ(status[3] + status[4], 0) << "nothing running, no reply left";
  EXPECT_EQ(status[9], status[10]) << "the discarded reply counts as fetched";
}

// Never cancel a call whose client is still there: a client that shut its
// sending side down still owns its socket and reads the answer.
TEST_P(DepartedClients, HalfClosedClientIsStillAnswered) {
  LeavingClient client(connectEscort(), "zelrp_write,1,stays");
  ASSERT_TRUE(client.sent());
  ASSERT_TRUE(zt::waitUntil([&] { return zt::pgQuery(activeCalls("zelrp_write"), db_.name()) == "1"; }, 20000));
  const std::string raw = client.shutSendingAndRead();
  EXPECT_EQ(payloadOf(raw).substr(5), "OK0written");
  EXPECT_EQ(written(), "1");
  for (const char* line : {escorttext::kGoneBeforeSession, escorttext::kRequestTakenBack, escorttext::kCallCancelled,
                           escorttext::kReplyDiscarded}) {
    EXPECT_FALSE(logged(zt::fixedStart(line))) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, DepartedClients, ::testing::Values(Transport::kTcp, Transport::kUnix),
                         [](const ::testing::TestParamInfo<Transport>& p) {
                           return p.param == Transport::kTcp ? "Tcp" : "Unix";
                         });

}  // namespace
