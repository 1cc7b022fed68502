// Kept connections of zelEscort as a real process: many requests on one
// connection, the idle end, the bound, the busy answer and a departure on a
// kept connection, and a restart under kept clients.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "escort_fixture.h"
#include "escort_link.h"
#include "plat_time.h"
#include "zel_limits.h"
#include "zel_logtext_escort.h"
#include "zel_message.h"
#include "zel_shm.h"

namespace et {
namespace {

namespace logtext = zel::logtext::escort;

// A request that asks for the connection to be kept.
std::string kept(const std::string& command, const std::string& payload) {
  std::string m = message(command, payload);
  m.replace(zel::kHdrReserved, zel::kHeaderFieldSize, zel::kReservedKeep);
  return m;
}

// One client connection that stays open between its exchanges.
class Connection {
 public:
  Connection() : fd_(zt::connectPort(zel::kPortEscort)) {}
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends `bytes` and reads one reply (header and `length` bytes).
  std::string ask(const std::string& bytes, int timeoutMs = 5000) {
    zt::sendBytes(fd_, bytes);
    return readReply(timeoutMs);
  }
  std::string readReply(int timeoutMs = 5000) {
    std::string got = zt::readExactly(fd_, zel::kHeaderSize, timeoutMs);
    if (got.size() == zel::kHeaderSize) got += zt::readExactly(fd_, std::stoul(got.substr(8, 8)), timeoutMs);
    return got;
  }
  // What comes until the escort closes.
  std::string rest(int timeoutMs = 3000) { return zt::readToClose(fd_, timeoutMs); }
  void close() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string reservedOf(const std::string& reply) { return reply.substr(zel::kHdrReserved, zel::kHeaderFieldSize); }

// Answers every request the test worker takes with "echo <text>", until
// stopped.
class EchoWorker {
 public:
  explicit EchoWorker(TestWorker& w)
      : thread_([this, &w] {
          while (!stop_) {
            TestWorker::Request r;
            if (w.take(r, 200)) {
              (void)w.reply(r, "echo " + r.text);
              ++answered_;
            }
          }
        }) {}
  ~EchoWorker() {
    stop_ = true;
    thread_.join();
  }
  int answered() const { return answered_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

TEST_F(EscortTest, KeptConnectionServesRequestsInOrderEachReplyItsOwn) {
  startEscort();
  EchoWorker echo(worker_);
  // Five kept clients at once, each with its own requests in order; every
  // other one on the Unix socket, which serves the same bytes.
  constexpr int kClients = 5, kRequests = 40;
  const std::string unixSocket = home_->path("run/zelEscort.sock");
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      Connection conn(c % 2 == 0 ? zt::connectPort(zel::kPortEscort) : zt::connectUnix(unixSocket));
      if (!conn.ok()) {
        failures[c] = "no connection";
        return;
      }
      std::string session;
      for (int i = 0; i < kRequests; ++i) {
        const std::string text = "p," + std::to_string(c) + "-" + std::to_string(i);
        const std::string reply = conn.ask(kept("CGI_REQ_", text));
        const std::string want = "echo " + text;
        if (reply.size() != zel::kHeaderSize + want.size() || reply.compare(0, 8, "OK______") != 0 ||
            reservedOf(reply) != zel::kReservedKeep || reply.substr(zel::kHeaderSize) != want) {
          failures[c] = "request " + std::to_string(i) + ": " + reply;
          return;
        }
        if (i == 0) session = reply.substr(zel::kHdrNumber, 8);
        if (reply.substr(zel::kHdrNumber, 8) != session) failures[c] = "another session";
      }
      // The same connection still answers a status, and a request that does
      // not ask to be kept gets the one-shot reply and the close.
      if (conn.ask(kept("D_STATUS", "")).compare(0, 8, "OK______") != 0) failures[c] = "status";
      const std::string last = conn.ask(message("CGI_REQ_", "p,last"));
      if (reservedOf(last) != zel::kReservedField || last.substr(zel::kHeaderSize) != "echo p,last")
        failures[c] = "last: " + last;
      if (!conn.rest().empty()) failures[c] = "bytes after the last reply";
    });
  }
  for (auto& t : clients) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  const auto st = readStatus();
  ASSERT_EQ(st.size(), 14u);
  EXPECT_EQ(st[zel::kStatTotalRequests], kClients * (kRequests + 1));
  EXPECT_EQ(st[zel::kStatTotalReplies], kClients * (kRequests + 1));
  EXPECT_EQ(st[zel::kStatWaitingRequests], 0);
  EXPECT_EQ(st[zel::kStatWaitingReplies], 0);
}

// A client may send its next messages before their replies: several in one
// send, and one whose header comes in two pieces; each is served once, in
// order.
TEST_F(EscortTest, KeptConnectionServesMessagesSentEarlyInOrder) {
  startEscort();
  EchoWorker echo(worker_);
  Connection conn;
  ASSERT_TRUE(conn.ok());
  ASSERT_EQ(conn.ask(kept("CGI_REQ_", "p,first")).substr(zel::kHeaderSize), "echo p,first");
  std::string early;
  for (int i = 0; i < 3; ++i) early += kept("CGI_REQ_", "p,early" + std::to_string(i));
  const std::string split = kept("CGI_REQ_", "p,split");
  ASSERT_TRUE(zt::sendBytes(conn.fd(), early + split.substr(0, 10)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(conn.readReply().substr(zel::kHeaderSize), "echo p,early" + std::to_string(i));
  ASSERT_TRUE(zt::sendBytes(conn.fd(), split.substr(10)));
  EXPECT_EQ(conn.readReply().substr(zel::kHeaderSize), "echo p,split");
  EXPECT_EQ(conn.ask(kept("CGI_REQ_", "p,last")).substr(zel::kHeaderSize), "echo p,last");
  EXPECT_EQ(echo.answered(), 6);
}

// The Unix socket lives as long as its server: the stop removes it, so
// clients find nobody there rather than a dead file.
TEST_F(EscortTest, UnixSocketServesUntilTheStopRemovesIt) {
  startEscort();
  const std::string unixSocket = home_->path("run/zelEscort.sock");
  struct stat st {};
  ASSERT_EQ(::lstat(unixSocket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  Connection stop(zt::connectUnix(unixSocket));
  ASSERT_TRUE(stop.ok());
  ASSERT_TRUE(zt::sendBytes(stop.fd(), message("FINISH__", "")));
  EXPECT_EQ(stop.rest(10000), "");  // no reply, just the close
  EXPECT_EQ(escort_->wait(10000), 0);
  EXPECT_NE(::lstat(unixSocket.c_str(), &st), 0) << "the socket file outlived its server";
}

TEST_F(EscortTest, IdleKeptConnectionIsEndedWithTheNoticeAndFreesItsSession) {
  escortEnv_["ZEL_KEEP_IDLE_MS"] = "300";
  startEscort();
  Connection conn;
  EXPECT_EQ(reservedOf(conn.ask(kept("D_STATUS", ""))), zel::kReservedKeep);
  const int64_t idleFrom = plat::monotonicMs();
  EXPECT_EQ(conn.rest(), header("KEEPEND_", 0, 0));
  EXPECT_GE(plat::monotonicMs() - idleFrom, 250);
  conn.close();
  // Its entry, 0, is free again for the next client.
  EXPECT_TRUE(
      zt::waitUntil([] { return exchange(message("D_STATUS", "")).substr(0, 32) == header("OK______", 84, 0); }, 2000));
}

TEST_F(EscortTest, ClientsOverTheKeptBoundAreServedOneShot) {
  escortEnv_["ZEL_KEEP_MAX"] = "2";
  startEscort();
  Connection a, b, c;
  EXPECT_EQ(reservedOf(a.ask(kept("D_STATUS", ""))), zel::kReservedKeep);
  EXPECT_EQ(reservedOf(b.ask(kept("D_STATUS", ""))), zel::kReservedKeep);
  // Served, as a one-shot client is: the same bytes, then the close.
  const std::string over = c.ask(kept("D_STATUS", ""));
  EXPECT_EQ(over.substr(0, 32), header("OK______", 84, 2));
  EXPECT_EQ(c.rest(), "");
  // A kept place that ends is there for the next client.
  a.close();
  ASSERT_TRUE(zt::waitUntil(
      [] {
        Connection d;
        return reservedOf(d.ask(kept("D_STATUS", ""))) == zel::kReservedKeep;
      },
      3000));
}

TEST_F(EscortTest, BusyAnswerAndDepartureOnAKeptConnection) {
  escortEnv_["ZEL_QUEUE_WAIT_MS"] = "300";
  startEscort();
  Connection conn;
  // Nobody takes it: busy, and the connection stays for the next request.
  const std::string busy = conn.ask(kept("CGI_REQ_", "p,busy"));
  EXPECT_EQ(busy.substr(0, 8), "BUSY____");
  EXPECT_EQ(reservedOf(busy), zel::kReservedKeep);
  std::string reply;
  std::thread client([&] { reply = conn.ask(kept("CGI_REQ_", "p,next")); });
  ASSERT_TRUE(worker_.answer("00003OK0"));
  client.join();
  EXPECT_EQ(reply.substr(zel::kHeaderSize), "00003OK0");
  EXPECT_EQ(reservedOf(reply), zel::kReservedKeep);
  // A client that leaves while its request is queued: taken back, never run.
  const std::string status = conn.ask(kept("D_STATUS", ""));
  const int session = std::stoi(status.substr(zel::kHdrNumber, 8));
  zt::sendBytes(conn.fd(), kept("CGI_REQ_", "p,gone"));
  ASSERT_TRUE(zt::waitUntil([] { return readStatus().at(zel::kStatWaitingRequests) == 1; }, 5000));
  conn.close();
  ASSERT_TRUE(waitForLog(zt::formatText(logtext::kRequestTakenBack, session), 5000));
  TestWorker::Request none;
  EXPECT_NE(worker_.takeOnce(none), 0) << "the departed client's request is never run";
  EXPECT_EQ(readStatus().at(zel::kStatWaitingRequests), 0);
}

// The client's kept connection (escort_link.h) across two restarts of the
// escort while it is idle: every request runs once and gets its own reply.
TEST_F(EscortTest, RestartUnderAKeptClientLosesNothingAndRepeatsNothing) {
  startEscort();
  std::mutex mu;
  std::map<std::string, int> runs;
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      TestWorker::Request r;
      if (!worker_.take(r, 200)) continue;
      {
        std::lock_guard<std::mutex> lock(mu);
        ++runs[r.text];
      }
      (void)worker_.reply(r, "echo " + r.text);
    }
  });
  constexpr int kRequests = 30;
  std::vector<std::string> replies(kRequests);
  std::condition_variable cv;
  int phase = 0;  // 1: the client is idle, 2: the escort is back
  std::thread client([&] {
    zel::cgicom::EscortLink link(true);
    for (int i = 0; i < kRequests; ++i) {
      if (i == 10 || i == 20) {
        std::unique_lock<std::mutex> lock(mu);
        phase = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return phase == 2; });
      }
      const std::string text = "p," + std::to_string(i);
      std::string m(zel::kHeaderSize, '\0');
      m += text;
      const int64_t deadline = plat::monotonicMs() + 10000;
      zel::MessageHeader h;
      if (link.request("CGI_REQ_", m.data(), text.size(), {100, 50}, deadline, h) !=
          zel::cgicom::EscortLink::Step::kHeaderIn) {
        replies[i] = "<failed>";
        continue;
      }
      replies[i].assign(static_cast<size_t>(zel::headerNumber(h.length)), '\0');
      if (!link.receivePayload(replies[i].data(), replies[i].size(), deadline)) replies[i] = "<no payload>";
    }
  });
  for (int restart = 0; restart < 2; ++restart) {
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return phase == 1; });
    }
    EXPECT_EQ(exchange(message("FINISH__", ""), 5000), "");
    ASSERT_EQ(escort_->wait(10000), 0);
    startEscort();
    std::lock_guard<std::mutex> lock(mu);
    phase = 2;
    cv.notify_all();
  }
  client.join();
  stop = true;
  worker.join();
  for (int i = 0; i < kRequests; ++i) {
    const std::string text = "p," + std::to_string(i);
    EXPECT_EQ(replies[i], "echo " + text);
    EXPECT_EQ(runs[text], 1) << text;
  }
}

}  // namespace
}  // namespace et
