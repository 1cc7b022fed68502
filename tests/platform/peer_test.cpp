#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plat_net.h"
#include "plat_peer.h"

namespace {

constexpr uid_t kStranger = 65534;  // nobody

struct Listener {
  Listener() {
    EXPECT_TRUE(plat::tcpSocket(sock));
    EXPECT_TRUE(plat::bindLoopback(sock, 0));
    EXPECT_TRUE(plat::listenOn(sock, 8));
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(sock.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  plat::Fd sock;
  uint16_t port = 0;
};

// Both lookups, so the fallback is checked against the same connection.
void expectPeer(const plat::Fd& conn, uid_t want) {
  uid_t viaDiag = 12345, viaProc = 12345;
  ASSERT_TRUE(plat::tcpPeerUid(conn, viaDiag)) << errno;
  EXPECT_EQ(viaDiag, want);
  ASSERT_TRUE(plat::tcpPeerUidFromProc(conn, viaProc)) << errno;
  EXPECT_EQ(viaProc, want);
}

TEST(TcpPeer, BothEndsOfOwnConnectionAreThisAccount) {
  Listener l;
  plat::Fd client, server;
  ASSERT_EQ(plat::connectWithRetry(l.port, 0, 0, client), plat::ConnectResult::kConnected);
  // The client may check the listener before the server has accepted.
  expectPeer(client, plat::currentUid());
  ASSERT_TRUE(plat::acceptOn(l.sock, server));
  expectPeer(server, plat::currentUid());
}

TEST(TcpPeer, StrangerIsSeenOnBothSides) {
  if (plat::currentUid() != 0) GTEST_SKIP() << "needs root to act as another account";
  Listener l;
  int toParent[2];
  ASSERT_EQ(::pipe(toParent), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The stranger: connects and reports the listener's account.
    if (::setresgid(kStranger, kStranger, kStranger) != 0 || ::setresuid(kStranger, kStranger, kStranger) != 0)
      ::_exit(2);
    plat::Fd c;
    if (plat::connectWithRetry(l.port, 0, 0, c) != plat::ConnectResult::kConnected) ::_exit(3);
    uid_t owner = 999;
    if (!plat::tcpPeerUid(c, owner)) ::_exit(4);
    (void)!::write(toParent[1], &owner, sizeof owner);
    char b;
    (void)!::read(c.get(), &b, 1);  // hold the connection until the server closes it
    ::_exit(0);
  }
  ::close(toParent[1]);
  uid_t listenerOwner = 999;
  ASSERT_EQ(::read(toParent[0], &listenerOwner, sizeof listenerOwner), static_cast<ssize_t>(sizeof listenerOwner));
  ::close(toParent[0]);
  EXPECT_EQ(listenerOwner, 0u);
  plat::Fd server;
  ASSERT_TRUE(plat::acceptOn(l.sock, server));
  expectPeer(server, kStranger);
  server.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A stranger who sends and closes at once leaves a time-wait entry that the
// kernel reports as uid 0: it must never pass for root.
TEST(TcpPeer, ClosedStrangerIsNeverRoot) {
  if (plat::currentUid() != 0) GTEST_SKIP() << "needs root to act as another account";
  Listener l;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setresgid(kStranger, kStranger, kStranger) != 0 || ::setresuid(kStranger, kStranger, kStranger) != 0)
      ::_exit(2);
    plat::Fd c;
    if (plat::connectWithRetry(l.port, 0, 0, c) != plat::ConnectResult::kConnected) ::_exit(3);
    (void)!::write(c.get(), "99999", 5);
    ::_exit(0);  // closes without waiting for the server
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  plat::Fd server;
  ASSERT_TRUE(plat::acceptOn(l.sock, server));
  uid_t u = 4242;
  if (plat::tcpPeerUid(server, u)) {
    EXPECT_EQ(u, kStranger);
  }
  u = 4242;
  if (plat::tcpPeerUidFromProc(server, u)) {
    EXPECT_EQ(u, kStranger);
  }
}

}  // namespace
