#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plat_net.h"
#include "plat_time.h"
#include "test_support.h"

namespace {

uint16_t localPort(const plat::Fd& sock) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(sock.get(), reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A socket bound to a port the kernel picks, listening or not.
struct BoundPort {
  explicit BoundPort(bool listen) {
    EXPECT_TRUE(plat::tcpSocket(sock));
    EXPECT_TRUE(plat::bindLoopback(sock, 0));
    port = localPort(sock);
    if (listen) {
      EXPECT_TRUE(plat::listenOn(sock, 4));
    }
  }
  plat::Fd sock;
  uint16_t port = 0;
};

struct Pair {
  plat::Fd client;
  plat::Fd server;
};

Pair connectedPair() {
  BoundPort listener(true);
  Pair p;
  EXPECT_EQ(plat::connectWithRetry(listener.port, 0, 0, p.client), plat::ConnectResult::kConnected);
  EXPECT_TRUE(plat::acceptOn(listener.sock, p.server));
  return p;
}

TEST(ReceiveAll, CollectsPiecesUpToExactlyN) {
  Pair p = connectedPair();
  const pid_t reader = ::gettid();
  std::thread writer([&] {
    // Each piece after the first goes out once the reader waits for more,
    // so it takes them as separate receives.
    for (const char* piece : {"0123", "456789", "abcdef"}) {
      zt::sendBytes(p.client.get(), piece);
      zt::waitSleeping(reader);
    }
  });
  char buf[17] = {};
  EXPECT_EQ(plat::receiveAll(p.server.get(), buf, 16), 0);
  writer.join();
  EXPECT_EQ(std::string(buf), "0123456789abcdef");
}

TEST(ReceiveAll, ClosedPeerFailsAfterTenEmptyReceives) {
  Pair p = connectedPair();
  ASSERT_TRUE(zt::sendBytes(p.client.get(), std::string(20, 'x')));
  p.client.reset();
  char buf[32];
  const int64_t start = plat::monotonicMs();
  EXPECT_EQ(plat::receiveAll(p.server.get(), buf, sizeof buf), -1);
  const int64_t took = plat::monotonicMs() - start;
  // 10 pauses of 10 ms between the 11 empty receives.
  EXPECT_GE(took, 95);
  EXPECT_LT(took, zt::scaled(2000));
}

TEST(SendAll, LargeBlockArrivesWhole) {
  Pair p = connectedPair();
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  std::string got(block.size(), '\0');
  std::thread reader([&] { EXPECT_EQ(plat::receiveAll(p.server.get(), got.data(), got.size()), 0); });
  EXPECT_EQ(plat::sendAll(p.client.get(), block.data(), block.size()), 0);
  reader.join();
  EXPECT_TRUE(got == block);
}

// Pieces of every size, empty ones among them, more than one gathered send
// takes and more than the socket holds at once: the bytes arrive in order,
// each once; a reset peer fails the send without a signal.
TEST(SendPieces, ArriveInOrderAcrossPartialSends) {
  Pair p = connectedPair();
  std::vector<std::string> texts;
  std::string joined;
  for (int i = 0; i < 1000; ++i) {
    texts.emplace_back(static_cast<size_t>(i * 37 % 3001), static_cast<char>('a' + i % 26));
    joined += texts.back();
  }
  std::vector<plat::Piece> pieces;
  for (const std::string& t : texts) pieces.push_back({t.data(), t.size()});
  std::string got(joined.size(), '\0');
  std::thread reader([&] { EXPECT_EQ(plat::receiveAll(p.server.get(), got.data(), got.size()), 0); });
  EXPECT_EQ(plat::sendPieces(p.client.get(), pieces.data(), pieces.size()), 0);
  reader.join();
  EXPECT_TRUE(got == joined);

  p.server.reset();
  int r = 0;
  for (int i = 0; i < 5 && r == 0; ++i) r = plat::sendPieces(p.client.get(), pieces.data(), pieces.size());
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(SendAll, ResetPeerFailsWithoutSignal) {
  Pair p = connectedPair();
  p.server.reset();
  std::string block(1 << 20, 'y');
  // The first send may still be taken; the peer's reset fails a later one.
  // Without MSG_NOSIGNAL this would kill the test with SIGPIPE.
  int r = 0;
  for (int i = 0; i < 5 && r == 0; ++i) r = plat::sendAll(p.client.get(), block.data(), block.size());
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

// A peer that closed before the whole block came leaves no errno of its
// own: the failure says EPIPE, never a stale code (a log line prints it).
TEST(ReceiveAll, ClosedPeerFailsWithEpipe) {
  Pair p = connectedPair();
  ASSERT_EQ(::send(p.client.get(), "ab", 2, MSG_NOSIGNAL), 2);
  p.client.reset();
  char buf[4];
  errno = 0;
  EXPECT_EQ(plat::receiveAll(p.server.get(), buf, sizeof buf), -1);
  EXPECT_EQ(errno, EPIPE);
  errno = ETIMEDOUT;  // a stale code from before must not survive either
  EXPECT_EQ(plat::receiveAllBy(p.server.get(), buf, sizeof buf, plat::monotonicMs() + 5000), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(ConnectWithRetry, ReportsEveryFailedAttemptThenGivesUp) {
  BoundPort nobody(false);  // bound, not listening: connects are refused
  std::vector<std::pair<int, int>> failures;
  plat::Fd out;
  auto r = plat::connectWithRetry(nobody.port, 3, 1, out,
                                  [&](int attempt, int err) { failures.emplace_back(attempt, err); });
  EXPECT_EQ(r, plat::ConnectResult::kConnectFailed);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_FALSE(out.valid());
  ASSERT_EQ(failures.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(failures[i].first, i);
    EXPECT_EQ(failures[i].second, ECONNREFUSED);
  }
}

TEST(ConnectWithRetry, ConnectsAtOnceWhenListening) {
  BoundPort listener(true);
  int calls = 0;
  plat::Fd out;
  EXPECT_EQ(plat::connectWithRetry(listener.port, 3, 1, out, [&](int, int) { ++calls; }),
            plat::ConnectResult::kConnected);
  EXPECT_TRUE(out.valid());
  EXPECT_EQ(calls, 0);
}

TEST(BindLoopback, SecondListenerOnThePortFails) {
  BoundPort first(true);
  plat::Fd second;
  ASSERT_TRUE(plat::tcpSocket(second));
  EXPECT_FALSE(plat::bindLoopback(second, first.port));
  EXPECT_EQ(errno, EADDRINUSE);
}

// Whether the kernel holds a TIME_WAIT entry whose own end is port `local`
// and whose far end is port `remote` (both on loopback).
bool timeWaitAt(uint16_t local, uint16_t remote) {
  std::FILE* f = std::fopen("/proc/net/tcp", "re");
  if (f == nullptr) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f) != nullptr) {
    unsigned lp, rp, st;
    if (std::sscanf(line, " %*u: %*8X:%4X %*8X:%4X %2X", &lp, &rp, &st) == 3) {
      found = lp == local && rp == remote && st == 6;
    }
  }
  std::fclose(f);
  return found;
}

// A server that reads a 3-byte message and closes, as the log receivers do;
// the sender waits for that close one way or the other. Only the wait that
// leaves our side open lets the server close first, so the TIME_WAIT is the
// server's and the client's port is free again at once.
TEST(AwaitPeerClose, TheEndThatClosesFirstKeepsTheTimeWait) {
  struct Case {
    const char* name;
    bool (*wait)(int, int);
    bool clientKeepsTimeWait;
  };
  const Case cases[] = {
      {"awaitPeerClose", plat::awaitPeerClose, true},
      {"awaitPeerCloseFirst", plat::awaitPeerCloseFirst, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = connectedPair();
    const uint16_t clientPort = localPort(p.client), serverPort = localPort(p.server);
    std::thread server([&] {
      char msg[3];
      EXPECT_EQ(plat::receiveAll(p.server.get(), msg, sizeof msg), 0);
      p.server.reset();
    });
    ASSERT_EQ(plat::sendAll(p.client.get(), "abc", 3), 0);
    EXPECT_TRUE(c.wait(p.client.get(), 5000));
    server.join();
    p.client.reset();
    EXPECT_TRUE(zt::waitUntil(
        [&] { return timeWaitAt(c.clientKeepsTimeWait ? clientPort : serverPort,
                                c.clientKeepsTimeWait ? serverPort : clientPort); },
        2000));
    EXPECT_NE(timeWaitAt(clientPort, serverPort), !c.clientKeepsTimeWait);
  }
}

TEST(AcceptOn, ShutdownWakesABlockedAccept) {
  BoundPort listener(true);
  bool accepted = true;
  std::atomic<pid_t> acceptor{0};
  std::thread t([&] {
    acceptor = ::gettid();
    plat::Fd conn;
    accepted = plat::acceptOn(listener.sock, conn);
  });
  // Shut down while the accept is blocked, not before it begins.
  ASSERT_TRUE(zt::waitUntil([&] { return acceptor != 0 && zt::sleepingInKernel(acceptor); }, 5000));
  plat::shutdownListener(listener.sock);
  t.join();
  EXPECT_FALSE(accepted);
}

}  // namespace
