// The Unix-domain socket beside a port: the listener replaces a dead run's
// socket file but never a live server's, a connect is bounded, and both
// ends learn each other's account at once, so the Gate and the client's
// listener check hold as for TCP. The stranger cases need root (nobody is
// forked from it); they are skipped otherwise.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "admission.h"
#include "local_socket.h"
#include "plat_net.h"
#include "plat_peer.h"
#include "plat_time.h"
#include "plat_unix.h"
#include "test_stranger.h"
#include "zel_limits.h"
#include "zel_localsock.h"

namespace {

using zel::access::Gate;
using zel::access::identify;
using zel::access::Peer;

// An installation root of its own with a run/ folder searchable by others.
class LocalSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zel-localsock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
    ASSERT_EQ(::mkdir((root_ + "/run").c_str(), 0711), 0);
    ::setenv("ZEL_HOME", root_.c_str(), 1);
    ASSERT_TRUE(zel::access::localSocketPath(zel::kPortAplLog, path_));
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir((root_ + "/run").c_str());
    ::rmdir(root_.c_str());
  }
  std::string root_, path_;
};

// A socket file bound and then closed: what a run that died leaves behind.
void leaveStaleSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

TEST_F(LocalSocket, PathIsBelowTheRootAndEachPortHasItsOwn) {
  EXPECT_EQ(path_, root_ + "/" + zel::kLocalSocketAplLog);
  std::string other;
  ASSERT_TRUE(zel::access::localSocketPath(zel::kPortSystemLog, other));
  EXPECT_NE(other, path_);
  EXPECT_FALSE(zel::access::localSocketPath(1, other));
  ::setenv("ZEL_HOME", ("/" + std::string(100, 'x')).c_str(), 1);
  EXPECT_FALSE(zel::access::localSocketPath(zel::kPortAplLog, other));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(LocalSocket, StaleFileIsReplacedLiveOneAndOtherFilesAreKept) {
  leaveStaleSocket(path_);
  plat::Fd live;
  std::string p;
  ASSERT_TRUE(zel::access::listenLocal(zel::kPortAplLog, 8, live, p)) << errno;
  struct stat st;
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, zel::kLocalSocketMode);

  // A second server finds the first one listening: it fails, the file stays
  // the live one's (a client still reaches it).
  plat::Fd second;
  EXPECT_FALSE(zel::access::listenLocal(zel::kPortAplLog, 8, second, p));
  EXPECT_EQ(errno, EADDRINUSE);
  plat::Fd client;
  uid_t listener;
  ASSERT_TRUE(zel::access::connectLocal(zel::kPortAplLog, 1000, client, listener)) << errno;
  EXPECT_EQ(listener, plat::currentUid());
  plat::Fd accepted;
  ASSERT_TRUE(plat::acceptOn(live, accepted));

  // Its stop removes its own file only.
  plat::unixUnlinkListener(path_.c_str());
  EXPECT_NE(::lstat(path_.c_str(), &st), 0);

  // Something that is no socket is never removed.
  int f = ::open(path_.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(f, 0);
  ::close(f);
  EXPECT_FALSE(zel::access::listenLocal(zel::kPortAplLog, 8, second, p));
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(LocalSocket, StopLeavesAnotherServersFileAlone) {
  plat::Fd first, second;
  std::string p;
  ASSERT_TRUE(zel::access::listenLocal(zel::kPortAplLog, 8, first, p));
  first.reset();  // died: the file is stale now
  ASSERT_TRUE(zel::access::listenLocal(zel::kPortAplLog, 8, second, p));
  pid_t child = ::fork();
  if (child == 0) {
    // Another process stopping with the same path in mind: not its listener.
    plat::unixUnlinkListener(path_.c_str());
    ::_exit(0);
  }
  int status;
  ::waitpid(child, &status, 0);
  struct stat st;
  EXPECT_EQ(::lstat(path_.c_str(), &st), 0);
}

TEST_F(LocalSocket, ConnectToNoServerFailsAndAFullQueueIsBounded) {
  plat::Fd c;
  uid_t listener;
  EXPECT_FALSE(zel::access::connectLocal(zel::kPortAplLog, 100, c, listener));
  EXPECT_EQ(errno, ENOENT);
  leaveStaleSocket(path_);
  EXPECT_FALSE(zel::access::connectLocal(zel::kPortAplLog, 100, c, listener));
  EXPECT_EQ(errno, ECONNREFUSED);
  ::unlink(path_.c_str());

  // Nobody accepts: the queue fills, and a connect then waits its bound.
  plat::Fd l;
  std::string p;
  ASSERT_TRUE(zel::access::listenLocal(zel::kPortAplLog, 0, l, p));
  std::vector<plat::Fd> queued;
  bool timedOut = false;
  for (int i = 0; i < 8 && !timedOut; ++i) {
    plat::Fd one;
    const int64_t start = plat::monotonicMs();
    if (plat::unixConnectWithin(path_.c_str(), 50, one)) {
      queued.push_back(std::move(one));
      continue;
    }
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(plat::monotonicMs() - start, 2000);
    timedOut = true;
  }
  EXPECT_TRUE(timedOut);
}

TEST_F(LocalSocket, AcceptIsNonBlockingAndNamesTheClient) {
  plat::Fd l;
  std::string p;
  ASSERT_TRUE(zel::access::listenLocal(zel::kPortAplLog, 8, l, p));
  ASSERT_TRUE(plat::setNonBlocking(l));
  plat::Fd accepted;
  EXPECT_EQ(plat::acceptPending(l, accepted), plat::AcceptResult::kNone);
  plat::Fd c;
  uid_t listener;
  ASSERT_TRUE(zel::access::connectLocal(zel::kPortAplLog, 1000, c, listener));
  ASSERT_EQ(plat::acceptPending(l, accepted), plat::AcceptResult::kAccepted);
  EXPECT_TRUE(plat::isUnixSocket(accepted));
  const Peer peer = identify(accepted);
  EXPECT_TRUE(peer.known);
  EXPECT_EQ(peer.account, plat::currentUid());
  // The same bytes both ways.
  ASSERT_EQ(plat::sendAll(c.get(), "00005hello", 10), 0);
  char buf[10];
  ASSERT_EQ(plat::receiveAllBy(accepted.get(), buf, sizeof buf, plat::monotonicMs() + 1000), 0);
  EXPECT_EQ(std::string(buf, 10), "00005hello");
  plat::Fd tcp;
  ASSERT_TRUE(plat::tcpSocket(tcp));
  EXPECT_FALSE(plat::isUnixSocket(tcp));
}

// nobody connects to the system's socket: it is named, and the Gate refuses
// it as on the TCP port; nobody's own listener is not trusted by a client.
TEST_F(LocalSocket, StrangerIsNamedAndRefusedAndItsListenerNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  plat::Fd l;
  std::string p;
  ASSERT_TRUE(zel::access::listenLocal(zel::kPortAplLog, 8, l, p));
  pid_t child = ::fork();
  if (child == 0) {
    if (!zt::becomeStranger()) ::_exit(2);
    plat::Fd c;
    if (!plat::unixConnectWithin(path_.c_str(), 1000, c)) ::_exit(3);
    char b;
    (void)::recv(c.get(), &b, 1, 0);  // held until the server closes
    ::_exit(0);
  }
  plat::Fd accepted;
  ASSERT_TRUE(plat::acceptOn(l, accepted));
  const Peer peer = identify(accepted);
  EXPECT_TRUE(peer.known);
  EXPECT_EQ(peer.account, zt::kStranger);
  zel::access::Policy policy;
  policy.set(0, {33}, {});
  Gate gate(policy, zel::kPortAplLog);
  std::string line;
  EXPECT_FALSE(gate.admit(peer, zel::Right::kClient, "log", [&](const char* text) { line = text; }));
  char expected[160];
  gate.formatRefusal(peer, "log", expected, sizeof expected);
  EXPECT_EQ(line, expected);
  accepted.reset();
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The stranger takes the path (the server is gone) and listens there.
  l.reset();
  plat::unixUnlinkListener(path_.c_str());
  ::unlink(path_.c_str());
  ASSERT_EQ(::chmod((root_ + "/run").c_str(), 0777), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (!zt::becomeStranger()) ::_exit(2);
    plat::Fd sl;
    if (!plat::unixListen(path_.c_str(), 0666, static_cast<gid_t>(-1), 8, sl)) ::_exit(3);
    (void)::write(ready[1], "r", 1);
    plat::Fd a;
    (void)plat::acceptOn(sl, a);
    char b;
    (void)::recv(a.get(), &b, 1, 0);
    ::unlink(path_.c_str());
    ::_exit(0);
  }
  ::close(ready[1]);
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  plat::Fd c;
  uid_t listener = 0;
  EXPECT_FALSE(zel::access::connectLocal(zel::kPortAplLog, 1000, c, listener));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(listener, zt::kStranger);
  EXPECT_FALSE(c.valid());
  ::waitpid(child, &status, 0);
}

}  // namespace
