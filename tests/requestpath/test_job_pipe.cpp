// The job pipe: message boundaries, end of file as the broken pipe, stale
// files, live listeners, long installation roots, time-outs.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plat_pipe.h"
#include "test_support.h"

namespace {

using plat::Fd;
using plat::PipeResult;

struct Pair {
  Fd listener, server, client;
};

// One thread can do all three steps, since a connection waits in the listener's queue until it is
// accepted. A failed ASSERT leaves only this helper, and the calling test runs on.
void connectPair(const std::string& path, Pair& p) {
  ASSERT_TRUE(plat::pipeListen(path, p.listener)) << errno;
  ASSERT_TRUE(plat::pipeConnect(path, p.client)) << errno;
  ASSERT_EQ(plat::pipeAccept(p.listener, p.server, zt::scaled(2000)), PipeResult::kOk);
}

// `cap` must not exceed the 256 bytes of buf. Time-outs and broken pipes both become "<fail>", so
// they show up as a plain mismatch.
std::string readOne(const Fd& fd, size_t cap = 128) {
  char buf[256];
  size_t got = 0;
  if (plat::pipeRead(fd, buf, cap, got, zt::scaled(2000)) != PipeResult::kOk) return "<fail>";
  return std::string(buf, got);
}

// Both messages are written before the first read: a byte stream could hand over "000001" in one
// piece.
TEST(JobPipe, KeepsMessageBoundariesBothWays) {
  zt::TempHome home;
  Pair p;
  connectPair(home.path("run/ZELP000"), p);
  ASSERT_EQ(plat::pipeWrite(p.server, "000", 3, 1000), PipeResult::kOk);
  ASSERT_EQ(plat::pipeWrite(p.server, "001", 3, 1000), PipeResult::kOk);
  EXPECT_EQ(readOne(p.client), "000");
  EXPECT_EQ(readOne(p.client), "001");
  ASSERT_EQ(plat::pipeWrite(p.client, "STOP", 4, plat::kPipeNoLimit), PipeResult::kOk);
  EXPECT_EQ(readOne(p.server), "STOP");
}

// Of the 300 bytes, 128 are delivered with kOk and the other 172 are dropped, so the next read
// starts at a message boundary.
TEST(JobPipe, LongerMessageIsCutToTheBuffer) {
  zt::TempHome home;
  Pair p;
  connectPair(home.path("run/ZELP001"), p);
  std::string big(300, 'x');
  ASSERT_EQ(plat::pipeWrite(p.server, big.data(), big.size(), 1000), PipeResult::kOk);
  ASSERT_EQ(plat::pipeWrite(p.server, "002", 3, 1000), PipeResult::kOk);
  EXPECT_EQ(readOne(p.client, 128), std::string(128, 'x'));
  EXPECT_EQ(readOne(p.client), "002");  // the rest of the long one is gone
}

TEST(JobPipe, ClosedPeerIsTheBrokenPipe) {
  zt::TempHome home;
  Pair p;
  connectPair(home.path("run/ZELP002"), p);
  ASSERT_EQ(plat::pipeWrite(p.client, "002", 3, 1000), PipeResult::kOk);
  p.client.reset();
  // What was written before the close is still read, then end of file.
  EXPECT_EQ(readOne(p.server), "002");
  char buf[128];
  size_t got = 0;
  // End of file has to end even a read without a time limit, or a dispatcher waiting for a dead
  // worker's answer would hang.
  EXPECT_EQ(plat::pipeRead(p.server, buf, sizeof buf, got, plat::kPipeNoLimit), PipeResult::kBroken);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(plat::pipeWrite(p.server, "002", 3, 1000), PipeResult::kBroken);
  EXPECT_EQ(errno, EPIPE);
}

TEST(JobPipe, ReadAndAcceptTimeOut) {
  zt::TempHome home;
  Pair p;
  connectPair(home.path("run/ZELP003"), p);
  char buf[128];
  size_t got = 0;
  // A short unscaled limit is enough where the time-out is the expected result: nothing was sent,
  // so a slow machine cannot change the outcome.
  EXPECT_EQ(plat::pipeRead(p.server, buf, sizeof buf, got, 50), PipeResult::kTimeout);
  EXPECT_EQ(errno, ETIMEDOUT);
  Fd other;
  ASSERT_TRUE(plat::pipeListen(home.path("run/ZELP004"), other));
  Fd none;
  EXPECT_EQ(plat::pipeAccept(other, none, 50), PipeResult::kTimeout);
  EXPECT_FALSE(none.valid());
}

// The reader would get an empty message as a read of 0 bytes, which is also how end of file looks.
TEST(JobPipe, EmptyMessageIsRefused) {
  zt::TempHome home;
  Pair p;
  connectPair(home.path("run/ZELP005"), p);
  EXPECT_EQ(plat::pipeWrite(p.server, "", 0, 1000), PipeResult::kFailed);
}

TEST(JobPipe, FlushWaitsForThePeerToRead) {
  zt::TempHome home;
  Pair p;
  connectPair(home.path("run/ZELP006"), p);
  ASSERT_EQ(plat::pipeWrite(p.client, "STOP", 4, 1000), PipeResult::kOk);
  // The write returns once the message is queued; with no reader yet, the flush runs out of time
  // and the message stays queued for the thread below.
  EXPECT_EQ(plat::pipeFlush(p.client, 50), PipeResult::kTimeout);
  std::thread reader([&] { EXPECT_EQ(readOne(p.server), "STOP"); });
  // EXPECT, not ASSERT: returning before the join would destroy a running thread object and
  // terminate the program.
  EXPECT_EQ(plat::pipeFlush(p.client, zt::scaled(2000)), PipeResult::kOk);
  reader.join();
}

TEST(JobPipe, StaleFileIsReplacedLiveListenerIsNot) {
  zt::TempHome home;
  std::string path = home.path("run/ZELP007");
  {
    Fd gone;
    ASSERT_TRUE(plat::pipeListen(path, gone));
  }  // closed without removing its file, as after a crash
  ASSERT_TRUE(zt::fileExists(path));
  Fd live;
  // Binding to an existing socket file fails, so pipeListen has to tell a dead file from one that
  // still has a listener.
  ASSERT_TRUE(plat::pipeListen(path, live)) << errno;
  Fd second;
  EXPECT_FALSE(plat::pipeListen(path, second));
  EXPECT_EQ(errno, EADDRINUSE);
  plat::pipeRemove(path);
  EXPECT_FALSE(zt::fileExists(path));
}

TEST(JobPipe, ConnectWithoutListenerFails) {
  zt::TempHome home;
  Fd c;
  EXPECT_FALSE(plat::pipeConnect(home.path("run/ZELP008"), c));
  EXPECT_FALSE(c.valid());
}

TEST(JobPipe, MissingRunFolderIsCreated) {
  zt::TempHome home;
  ::rmdir(home.path("run").c_str());
  Pair p;
  // The listen step has to make the folder again before it can create the socket file.
  connectPair(home.path("run/ZELP009"), p);
  EXPECT_TRUE(p.server.valid());
}

TEST(JobPipe, LongInstallationRootStillWorks) {
  zt::TempHome home;
  // A root of 127 characters: the socket path is longer than sun_path.
  std::string root = home.root() + "/";
  while (root.size() < 127) root += "d";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  // 127 characters plus the 12 of "/run/ZELP009" make 139, over the 108 bytes of sun_path. Only
  // the root was made, so the run folder is created here too.
  std::string path = root + "/run/ZELP009";
  ASSERT_GT(path.size(), 108u);
  Pair p;
  connectPair(path, p);
  EXPECT_TRUE(zt::fileExists(path));
  ASSERT_EQ(plat::pipeWrite(p.client, "009", 3, 1000), PipeResult::kOk);
  EXPECT_EQ(readOne(p.server), "009");
}

TEST(JobPipe, DescriptorsAreCloseOnExec) {
  zt::TempHome home;
  Pair p;
  connectPair(home.path("run/ZELP000"), p);
  // An accepted descriptor does not inherit the flag from its listener, so each is checked. A copy
  // left in a started program would keep the connection open and hide its end from the peer.
  for (const Fd* fd : {&p.listener, &p.server, &p.client}) {
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
  }
}

}  // namespace
