#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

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
  // Accepted first: before, root's end is believed only on kernels that name
  // the owner of an unaccepted end (the waiting case is tested below).
  ASSERT_TRUE(plat::acceptOn(l.sock, server));
  expectPeer(client, plat::currentUid());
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
    if (!plat::tcpListenerUid(c, owner, 5000)) ::_exit(4);
    (void)!::write(toParent[1], &owner, sizeof owner);
    char b;
    (void)!::read(c.get(), &b, 1);  // hold the connection until the server closes it
    ::_exit(0);
  }
  ::close(toParent[1]);
  // Accepted first: where the kernel cannot name the owner of a server end
  // not accepted yet, the stranger's check waits for this.
  plat::Fd server;
  ASSERT_TRUE(plat::acceptOn(l.sock, server));
  uid_t listenerOwner = 999;
  ASSERT_EQ(::read(toParent[0], &listenerOwner, sizeof listenerOwner), static_cast<ssize_t>(sizeof listenerOwner));
  ::close(toParent[0]);
  EXPECT_EQ(listenerOwner, 0u);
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

// Older kernels (6.1 of Debian 12) report root as the owner of any socket
// no process holds (inode 0): a server end not accepted yet, or a closed
// one. Root is believed for it only where the kernel names real owners.
TEST(TcpPeer, RootIsBelievedForAnUnheldSocketOnlyWhereTheKernelNamesOwners) {
  struct Case {
    uid_t uid;
    uint32_t inode;
    bool kernelNames;
    bool believed;
  };
  for (const Case& c : {Case{0, 0, false, false}, Case{0, 0, true, true}, Case{0, 4711, false, true},
                        Case{1000, 0, false, true}, Case{1000, 4711, true, true}}) {
    EXPECT_EQ(plat::ownerBelievable(c.uid, c.inode, c.kernelNames), c.believed)
        << c.uid << " " << c.inode << " " << c.kernelNames;
  }
}

// Where the kernel hides the owner of an end not accepted yet, a client's
// check of a root listener waits for the accept, and gives up when none
// comes in time; nothing is believed before.
TEST(TcpPeer, ClientWaitsForTheAcceptWhereTheKernelHidesTheOwner) {
  if (plat::currentUid() != 0) GTEST_SKIP() << "the unaccepted end of a root listener is the ambiguous case";
  plat::assumeKernelNamesUnheldOwners(0);
  struct Restore {
    ~Restore() { plat::assumeKernelNamesUnheldOwners(-1); }
  } restore;
  Listener l;
  plat::Fd client;
  ASSERT_EQ(plat::connectWithRetry(l.port, 0, 0, client), plat::ConnectResult::kConnected);
  uid_t u = 4242;
  EXPECT_FALSE(plat::tcpPeerUid(client, u));
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_FALSE(plat::tcpListenerUid(client, u, 50));
  EXPECT_EQ(errno, ETIMEDOUT);

  plat::Fd server;
  std::thread acceptor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(plat::acceptOn(l.sock, server));
  });
  u = 4242;
  EXPECT_TRUE(plat::tcpListenerUid(client, u, 5000)) << errno;
  EXPECT_EQ(u, 0u);
  acceptor.join();
}

// The probe agrees with what the kernel shows of an unaccepted end whose
// listener belongs to another account than root: its owner where the kernel
// names owners, root (not believed) where it does not.
TEST(TcpPeer, ProbeOfTheKernelAgreesWithWhatItShows) {
  if (plat::currentUid() != 0) GTEST_SKIP() << "needs root to give a listener to another account";
  Listener other;
  ASSERT_EQ(::fchown(other.sock.get(), kStranger, static_cast<gid_t>(-1)), 0) << errno;
  plat::Fd toOther;
  ASSERT_EQ(plat::connectWithRetry(other.port, 0, 0, toOther), plat::ConnectResult::kConnected);
  uid_t shown = 4242;
  const bool named = plat::tcpPeerUid(toOther, shown) && shown == kStranger;

  Listener root;
  plat::Fd toRoot;
  ASSERT_EQ(plat::connectWithRetry(root.port, 0, 0, toRoot), plat::ConnectResult::kConnected);
  uid_t u = 4242;
  EXPECT_EQ(plat::tcpPeerUid(toRoot, u), named);
  if (named) {
    EXPECT_EQ(u, 0u);
  }
}

}  // namespace

namespace {

// The server's end of a loopback connection, named as a web server names it
// to its CGI programs (own address and port, the browser's).
plat::TcpEnd serverEndOf(const plat::Fd& server) {
  sockaddr_in own{}, peer{};
  socklen_t len = sizeof own;
  getsockname(server.get(), reinterpret_cast<sockaddr*>(&own), &len);
  len = sizeof peer;
  getpeername(server.get(), reinterpret_cast<sockaddr*>(&peer), &len);
  char ownText[INET_ADDRSTRLEN], peerText[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &own.sin_addr, ownText, sizeof ownText);
  inet_ntop(AF_INET, &peer.sin_addr, peerText, sizeof peerText);
  return plat::tcpEndOf(ownText, ntohs(own.sin_port), peerText, ntohs(peer.sin_port));
}

// Open while the client holds it; its FIN (a close or a shutdown alike)
// shows as finished; gone once the server closes its end too.
TEST(TcpEnd, FollowsTheConnectionsLife) {
  Listener l;
  plat::Fd client, server;
  ASSERT_EQ(plat::connectWithRetry(l.port, 0, 0, client), plat::ConnectResult::kConnected);
  ASSERT_TRUE(plat::acceptOn(l.sock, server));
  EXPECT_EQ(serverEndOf(server), plat::TcpEnd::kOpen);
  client.reset();
  EXPECT_EQ(serverEndOf(server), plat::TcpEnd::kPeerFinished);

  plat::Fd halfClient, halfServer;
  ASSERT_EQ(plat::connectWithRetry(l.port, 0, 0, halfClient), plat::ConnectResult::kConnected);
  ASSERT_TRUE(plat::acceptOn(l.sock, halfServer));
  ASSERT_EQ(::shutdown(halfClient.get(), SHUT_WR), 0);
  EXPECT_EQ(serverEndOf(halfServer), plat::TcpEnd::kPeerFinished);

  // Named by the addresses of a socket that has gone.
  sockaddr_in own{}, peer{};
  socklen_t len = sizeof own;
  getsockname(server.get(), reinterpret_cast<sockaddr*>(&own), &len);
  len = sizeof peer;
  getpeername(server.get(), reinterpret_cast<sockaddr*>(&peer), &len);
  server.reset();
  EXPECT_EQ(plat::tcpEndOf("127.0.0.1", ntohs(own.sin_port), "127.0.0.1", ntohs(peer.sin_port)), plat::TcpEnd::kGone);
}

TEST(TcpEnd, AddressesThatNameNoIpv4SocketAreUnknown) {
  EXPECT_EQ(plat::tcpEndOf("::1", 8080, "::1", 40000), plat::TcpEnd::kUnknown);
  EXPECT_EQ(plat::tcpEndOf("127.0.0.1", 0, "127.0.0.1", 40000), plat::TcpEnd::kUnknown);
  EXPECT_EQ(plat::tcpEndOf("127.0.0.1", 8080, "x", 40000), plat::TcpEnd::kUnknown);
}

}  // namespace
