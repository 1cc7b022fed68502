// The local sockets beside the ports through the platform interface alone,
// so the same cases hold for both systems' forms (a Unix-domain socket; a
// named pipe relayed to loopback sockets): both ends learn each other's
// account, a live listener keeps its path, connections one after another,
// large transfers both ways at once, and which end closed.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plat_net.h"
#include "plat_peer.h"
#include "plat_poll.h"
#include "plat_time.h"
#include "plat_unix.h"
#include "test_support.h"

namespace {

class UnixSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = home_.path("run/test.sock");
    ASSERT_TRUE(plat::unixListen(path_.c_str(), 0666, static_cast<gid_t>(-1), 16, listener_)) << errno;
  }
  void TearDown() override {
    plat::unixUnlinkListener(path_.c_str());
    listener_.reset();
  }
  // A connected pair: the client's end and the one the listener accepted.
  void connectPair(plat::Fd& client, plat::Fd& server) {
    ASSERT_TRUE(plat::unixConnectWithin(path_.c_str(), zt::scaled(2000), client)) << errno;
    ASSERT_TRUE(plat::acceptOn(listener_, server)) << errno;
  }

  zt::TempHome home_;
  std::string path_;
  plat::Fd listener_;
};

TEST_F(UnixSocket, BothEndsKnowTheOthersAccountAndWhoClosed) {
  plat::Fd client, server;
  connectPair(client, server);
  EXPECT_TRUE(plat::isUnixSocket(listener_));
  EXPECT_TRUE(plat::isUnixSocket(client));
  EXPECT_TRUE(plat::isUnixSocket(server));
  plat::Fd tcp;
  ASSERT_TRUE(plat::tcpSocket(tcp));
  EXPECT_FALSE(plat::isUnixSocket(tcp));

  uid_t uid = 0;
  ASSERT_TRUE(plat::unixPeerUid(server, uid)) << errno;
  EXPECT_EQ(uid, plat::currentUid());
  uid = 0;
  ASSERT_TRUE(plat::unixPeerUid(client, uid)) << errno;
  EXPECT_EQ(uid, plat::currentUid());

  const std::string ask = "request", answer = "answer";
  ASSERT_EQ(plat::sendAll(client.get(), ask.data(), ask.size()), 0);
  std::string got(ask.size(), '\0');
  ASSERT_EQ(plat::receiveAll(server.get(), got.data(), got.size()), 0);
  EXPECT_EQ(got, ask);
  EXPECT_FALSE(plat::unixPeerClosed(server));

  // The server answers and closes: the client reads the whole answer, then
  // its end, and learns that the server closed.
  ASSERT_EQ(plat::sendAll(server.get(), answer.data(), answer.size()), 0);
  server.reset();
  EXPECT_EQ(zt::readToClose(client.get(), zt::scaled(5000)), answer);
  EXPECT_TRUE(plat::unixPeerClosed(client));

  // And the other way round.
  connectPair(client, server);
  client.reset();
  EXPECT_EQ(zt::readToClose(server.get(), zt::scaled(5000)), "");
  EXPECT_TRUE(plat::unixPeerClosed(server));
}

// A sender that shuts its side down and waits for the server to act (as
// sockComSend does) has not closed: the server still answers it.
TEST_F(UnixSocket, ShutDownSendingIsNoCloseAndTheAnswerStillArrives) {
  plat::Fd client, server;
  connectPair(client, server);
  const std::string ask = "command", answer = "done";
  ASSERT_EQ(plat::sendAll(client.get(), ask.data(), ask.size()), 0);
  plat::shutdownSending(client.get());
  EXPECT_EQ(zt::readToClose(server.get(), zt::scaled(5000)), ask);
  EXPECT_FALSE(plat::unixPeerClosed(server));
  ASSERT_EQ(plat::sendAll(server.get(), answer.data(), answer.size()), 0);
  EXPECT_FALSE(plat::unixPeerClosed(client));
  server.reset();
  EXPECT_EQ(zt::readToClose(client.get(), zt::scaled(5000)), answer);
  EXPECT_TRUE(plat::unixPeerClosed(client));

  // Then it closes: now the server learns that.
  connectPair(client, server);
  plat::shutdownSending(client.get());
  EXPECT_EQ(zt::readToClose(server.get(), zt::scaled(5000)), "");
  EXPECT_FALSE(plat::unixPeerClosed(server));
  client.reset();
  EXPECT_TRUE(zt::waitUntil([&] { return plat::unixPeerClosed(server); }, zt::scaled(5000)));
}

TEST_F(UnixSocket, LiveListenerKeepsItsPathUntilItCloses) {
  plat::Fd client, server;
  connectPair(client, server);
  plat::Fd second;
  EXPECT_FALSE(plat::unixListen(path_.c_str(), 0666, static_cast<gid_t>(-1), 16, second));
  EXPECT_EQ(errno, EADDRINUSE);

  plat::unixUnlinkListener(path_.c_str());
  listener_.reset();
  plat::Fd other;
  EXPECT_FALSE(plat::unixConnectWithin(path_.c_str(), zt::scaled(500), other));
  EXPECT_TRUE(errno == ENOENT || errno == ECONNREFUSED) << errno;
  ASSERT_TRUE(plat::unixListen(path_.c_str(), 0666, static_cast<gid_t>(-1), 16, listener_)) << errno;
  // The connection made before goes on.
  EXPECT_EQ(plat::sendAll(client.get(), "x", 1), 0);
  char c = 0;
  ASSERT_EQ(plat::receiveAll(server.get(), &c, 1), 0);
  EXPECT_EQ(c, 'x');
}

TEST_F(UnixSocket, ManyConnectionsInARowEachGetsItsOwnAnswer) {
  for (int i = 0; i < 60; ++i) {
    plat::Fd client, server;
    connectPair(client, server);
    const std::string ask = "ask " + std::to_string(i);
    ASSERT_EQ(plat::sendAll(client.get(), ask.data(), ask.size()), 0);
    std::string got(ask.size(), '\0');
    ASSERT_EQ(plat::receiveAll(server.get(), got.data(), got.size()), 0);
    ASSERT_EQ(got, ask);
    const std::string answer = "answer " + std::to_string(i);
    ASSERT_EQ(plat::sendAll(server.get(), answer.data(), answer.size()), 0);
    server.reset();
    ASSERT_EQ(zt::readToClose(client.get(), zt::scaled(5000)), answer);
  }
}

// Clients of several threads at once, each connection served on a thread
// of its own that answers late: every client gets its own answer.
TEST_F(UnixSocket, ConcurrentClientsEachGetTheirOwnAnswer) {
  constexpr int kThreads = 6, kRounds = 10;
  std::atomic<bool> serving{true};
  std::thread acceptor([&] {
    std::vector<std::thread> served;
    while (serving.load()) {
      plat::Fd conn;
      if (!plat::waitReadable(listener_.get(), 50) || !plat::acceptOn(listener_, conn)) continue;
      served.emplace_back([c = std::move(conn)]() mutable {
        char ask[16];
        if (plat::receiveAll(c.get(), ask, sizeof ask) != 0) return;
        plat::sleepMs(5);
        std::string answer = "re:" + std::string(ask, sizeof ask);
        (void)plat::sendAll(c.get(), answer.data(), answer.size());
      });
    }
    for (std::thread& t : served) t.join();
  });
  std::atomic<int> own{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        char ask[17];
        std::snprintf(ask, sizeof ask, "t%07d r%06d", t, r);
        plat::Fd c;
        if (!plat::unixConnectWithin(path_.c_str(), zt::scaled(5000), c)) continue;
        if (plat::sendAll(c.get(), ask, 16) != 0) continue;
        if (zt::readToClose(c.get(), zt::scaled(10000)) == "re:" + std::string(ask, 16)) ++own;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  serving.store(false);
  acceptor.join();
  EXPECT_EQ(own.load(), kThreads * kRounds);
}

TEST_F(UnixSocket, LargeTransfersBothWaysAtOnce) {
  plat::Fd client, server;
  connectPair(client, server);
  constexpr size_t kSize = 8 * 1024 * 1024;
  std::vector<char> up(kSize), down(kSize);
  for (size_t i = 0; i < kSize; ++i) {
    up[i] = static_cast<char>(i * 7 + i / 4096);
    down[i] = static_cast<char>(i * 13 + 1);
  }
  std::vector<char> upGot(kSize), downGot(kSize);
  int serverSent = -1, serverGot = -1;
  std::thread peer([&] {
    std::thread sender([&] { serverSent = plat::sendAll(server.get(), down.data(), kSize); });
    serverGot = plat::receiveAll(server.get(), upGot.data(), kSize);
    sender.join();
  });
  const int sent = plat::sendAll(client.get(), up.data(), kSize);
  const int got = plat::receiveAll(client.get(), downGot.data(), kSize);
  peer.join();
  ASSERT_EQ(sent, 0);
  ASSERT_EQ(got, 0);
  ASSERT_EQ(serverSent, 0);
  ASSERT_EQ(serverGot, 0);
  EXPECT_TRUE(upGot == up);
  EXPECT_TRUE(downGot == down);
}

// A hang-up watch on a connection that another thread reads, as the
// escort's kept sessions read their clients' next requests: data the reader
// takes right after the poll saw it never holds the wait (a wait held is
// let go by one more byte, and counted), and the peer's close is reported.
TEST_F(UnixSocket, HangupWatchIsNotHeldByDataAnotherThreadReads) {
  plat::Fd client, server;
  connectPair(client, server);
  plat::Poller poller;
  ASSERT_TRUE(poller.open()) << errno;
  ASSERT_TRUE(poller.addHangup(server.get(), 9));
  std::atomic<int> taken{0};
  std::atomic<int64_t> waitingSince{-1};
  std::atomic<int> held{0};
  std::atomic<bool> done{false};
  zt::ThreadGroup threads;
  threads.start([&] {
    char c;
    while (plat::receiveAll(server.get(), &c, 1) == 0) ++taken;
  });
  threads.start([&] {
    while (!done) {
      const int64_t since = waitingSince;
      if (since >= 0 && plat::monotonicMs() - since > zt::scaled(2000)) {
        ++held;
        waitingSince = -1;
        (void)plat::sendAll(client.get(), "u", 1);
      }
      plat::sleepMs(20);
    }
  });
  plat::Poller::Event ev[4];
  for (int i = 0; i < 100 && held == 0; ++i) {
    const int before = taken;
    // The byte comes while the wait polls, as a kept client's next request.
    std::thread sender([&] {
      plat::sleepMs(i % 3);
      (void)plat::sendAll(client.get(), "x", 1);
    });
    waitingSince = plat::monotonicMs();
    (void)poller.wait(ev, 4, 20);  // an end reported for data taken meanwhile is allowed
    waitingSince = -1;
    sender.join();
    if (!zt::waitUntil([&] { return taken > before; }, 2000)) break;
  }
  EXPECT_GE(taken.load(), 100);
  EXPECT_EQ(held.load(), 0) << "a wait was held by data the reader took";
  done = true;
  client.reset();  // the reader's end
  bool reported = false;
  for (int64_t end = plat::monotonicMs() + zt::scaled(2000); !reported && plat::monotonicMs() < end;) {
    reported = poller.wait(ev, 4, 100) == 1 && ev[0].key == 9;
  }
  EXPECT_TRUE(reported);
}

}  // namespace

// A watch added by another thread while one thread waits is reported to
// that wait, as epoll does, not only when the wait's time is up: the
// escort's sessions watch their clients on the poller its reception waits on.
TEST_F(UnixSocket, WatchAddedWhileAnotherThreadWaitsIsReported) {
  plat::Fd client, server;
  connectPair(client, server);
  plat::Poller poller;
  ASSERT_TRUE(poller.open()) << errno;
  std::atomic<int> got{-1};
  std::thread waiter([&] {
    plat::Poller::Event ev[4];
    got = poller.wait(ev, 4, zt::scaled(5000)) == 1 && ev[0].key == 7 ? 1 : 0;
  });
  plat::sleepMs(100);
  EXPECT_TRUE(poller.add(server.get(), 7));
  const int64_t sent = plat::monotonicMs();
  EXPECT_EQ(plat::sendAll(client.get(), "x", 1), 0);
  waiter.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_LT(plat::monotonicMs() - sent, zt::scaled(2000));
}
