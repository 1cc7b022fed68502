// The local sockets beside the ports through the platform interface alone,
// so the same cases hold for both systems' forms (a Unix-domain socket; a
// named pipe relayed to loopback sockets): both ends learn each other's
// account, a live listener keeps its path, connections one after another,
// large transfers both ways at once, and which end closed.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "plat_net.h"
#include "plat_peer.h"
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

TEST_F(UnixSocket, LiveListenerKeepsItsPathUntilItCloses) {
  plat::Fd second;
  EXPECT_FALSE(plat::unixListen(path_.c_str(), 0666, static_cast<gid_t>(-1), 16, second));
  EXPECT_EQ(errno, EADDRINUSE);
  plat::Fd client, server;
  connectPair(client, server);  // still the first one's

  plat::unixUnlinkListener(path_.c_str());
  listener_.reset();
  plat::Fd other;
  EXPECT_FALSE(plat::unixConnectWithin(path_.c_str(), zt::scaled(500), other));
  EXPECT_TRUE(errno == ENOENT || errno == ECONNREFUSED) << errno;
  ASSERT_TRUE(plat::unixListen(path_.c_str(), 0666, static_cast<gid_t>(-1), 16, listener_)) << errno;
  // The connection made before goes on.
  ASSERT_EQ(plat::sendAll(client.get(), "x", 1), 0);
  char c = 0;
  ASSERT_EQ(plat::receiveAll(server.get(), &c, 1), 0);
  EXPECT_EQ(c, 'x');
}

TEST_F(UnixSocket, ManyConnectionsInARowEachGetsItsOwnAnswer) {
  for (int i = 0; i < 300; ++i) {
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

}  // namespace
