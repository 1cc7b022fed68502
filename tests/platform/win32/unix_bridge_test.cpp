// The Windows form of the local sockets: pipe connections relayed to
// loopback sockets. A process that dials the listener's internal port
// directly gets a connection whose peer is unknown (and so refused by the
// servers), and every connection gives back its handles when it ends.
#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "plat_net.h"
#include "plat_peer.h"
#include "plat_unix.h"
#include "test_support.h"

namespace {

class UnixBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = home_.path("run/bridge.sock");
    ASSERT_TRUE(plat::unixListen(path_.c_str(), 0666, static_cast<gid_t>(-1), 16, listener_)) << errno;
  }
  zt::TempHome home_;
  std::string path_;
  plat::Fd listener_;
};

uint16_t portOf(const plat::Fd& s) {
  sockaddr_in a{};
  int len = sizeof a;
  if (::getsockname(static_cast<SOCKET>(s.get()), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

DWORD handleCount() {
  DWORD n = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &n);
  return n;
}

TEST_F(UnixBridge, StrangerOnTheInternalPortHasNoKnownPeer) {
  const uint16_t port = portOf(listener_);
  ASSERT_NE(port, 0);
  plat::Fd stranger, accepted;
  ASSERT_TRUE(plat::tcpSocket(stranger));
  ASSERT_TRUE(plat::connectLoopback(stranger, port)) << errno;
  ASSERT_TRUE(plat::acceptOn(listener_, accepted));
  // A local socket, so the server asks the bridge, which does not know it.
  EXPECT_TRUE(plat::isUnixSocket(accepted));
  uid_t uid = 0;
  EXPECT_FALSE(plat::unixPeerUid(accepted, uid));
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(plat::unixPeerClosed(accepted));

  // A pipe client after it is known as before.
  plat::Fd client, server;
  ASSERT_TRUE(plat::unixConnectWithin(path_.c_str(), zt::scaled(2000), client)) << errno;
  ASSERT_TRUE(plat::acceptOn(listener_, server));
  ASSERT_TRUE(plat::unixPeerUid(server, uid)) << errno;
  EXPECT_EQ(uid, plat::currentUid());
}

TEST_F(UnixBridge, EndedConnectionsGiveTheirHandlesBack) {
  auto oneConnection = [&] {
    plat::Fd client, server;
    ASSERT_TRUE(plat::unixConnectWithin(path_.c_str(), zt::scaled(2000), client)) << errno;
    ASSERT_TRUE(plat::acceptOn(listener_, server));
    ASSERT_EQ(plat::sendAll(client.get(), "ping", 4), 0);
    char buf[4];
    ASSERT_EQ(plat::receiveAll(server.get(), buf, 4), 0);
    server.reset();
    ASSERT_EQ(zt::readToClose(client.get(), zt::scaled(5000)), "");
  };
  for (int i = 0; i < 10; ++i) oneConnection();  // the first ones start the relays' machinery
  const DWORD before = handleCount();
  for (int i = 0; i < 60; ++i) oneConnection();
  // The relays end on their own threads, just after the ends are seen.
  EXPECT_TRUE(zt::waitUntil([&] { return handleCount() <= before + 10; }, zt::scaled(5000)))
      << before << " handles before, " << handleCount() << " after";
}

TEST_F(UnixBridge, NoServerIsENOENTAndClosedListenerFreesTheName) {
  plat::Fd client;
  const std::string other = home_.path("run/nobody.sock");
  EXPECT_FALSE(plat::unixConnectWithin(other.c_str(), zt::scaled(200), client));
  EXPECT_EQ(errno, ENOENT);
  listener_.reset();
  EXPECT_FALSE(plat::unixConnectWithin(path_.c_str(), zt::scaled(200), client));
  EXPECT_EQ(errno, ENOENT);
  ASSERT_TRUE(plat::unixListen(path_.c_str(), 0666, static_cast<gid_t>(-1), 16, listener_)) << errno;
}

}  // namespace
