// The Windows form of the local sockets: pipe connections relayed to
// loopback sockets. A process that dials the listener's internal port
// directly gets a connection whose peer is unknown (and so refused by the
// servers), and every connection gives back its handles when it ends.
#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat_net.h"
#include "plat_peer.h"
#include "plat_unix.h"
#include "test_support.h"
#include "win32/win_util.h"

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

// Clients that dial together find instances waiting: none is turned away
// as busy while the server serves the one before it.
TEST_F(UnixBridge, ClientsThatDialTogetherEachFindAnInstance) {
  // Back to back, without waiting for the name, as fast as one thread can.
  const std::wstring name = plat::win::pipeNameFor(path_);
  std::vector<HANDLE> raw;
  for (int i = 0; i < 4; ++i) {
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "client " << i << ": error " << ::GetLastError();
    if (h != INVALID_HANDLE_VALUE) raw.push_back(h);
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    plat::Fd server;
    uid_t uid = 0;
    ASSERT_TRUE(plat::acceptOn(listener_, server));
    EXPECT_TRUE(plat::unixPeerUid(server, uid)) << errno;
  }
  for (HANDLE h : raw) ::CloseHandle(h);

  // Through the interface, from threads at once, within a short bound.
  constexpr int kClients = 12;
  std::vector<plat::Fd> clients(kClients);
  std::vector<int> failed(kClients, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      if (!plat::unixConnectWithin(path_.c_str(), zt::scaled(1000), clients[i])) failed[i] = errno;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(failed[i], 0) << "client " << i;
  for (int i = 0; i < kClients; ++i) {
    if (failed[i] != 0) continue;
    plat::Fd server;
    ASSERT_TRUE(plat::acceptOn(listener_, server));
    ASSERT_EQ(plat::sendAll(server.get(), "x", 1), 0);
  }
  for (int i = 0; i < kClients; ++i) {
    char c = 0;
    if (failed[i] == 0) EXPECT_EQ(plat::receiveAll(clients[i].get(), &c, 1), 0) << "client " << i;
  }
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
