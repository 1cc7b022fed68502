// Kept log connections against the real application log receiver: the
// library's writer (ZelLogKeep) and raw kept streams, over the Unix socket
// and the TCP port. Records arrive whole and in order, a stopped receiver
// costs a call at most the bound and the records it could not take are
// counted and reported, strangers are refused on both ways in, and a
// rotation under kept connections loses nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_listen.h"
#include "test_stranger.h"
#include "test_support.h"
#include "zel_limits.h"
#include "zel_localsock.h"
#include "zel_logrecord.h"
#include "zel_logtext_access.h"
#include "zel_logtext_logreceive.h"
#include "zel_sockcom.h"

namespace {

constexpr int kPort = zel::kPortAplLog;
constexpr char kProgram[] = "zelAplLog";
constexpr int kBoundMs = 20;

std::string record(const std::string& body) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05zu", body.size());
  return digits + body;
}

int connectUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// What a line of a record written by ZelLogWrite ends with.
std::string messageOf(const std::string& line) {
  const size_t at = zel::kTimeStampLen + 1 + zel::kLogNameWidth + 1;
  return line.size() >= at ? line.substr(at) : "";
}

class KeptLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Read once per process, at the first kept record.
    ::setenv(zel::kLogKeepWaitEnv, std::to_string(kBoundMs).c_str(), 1);
    ZelLogKeep(1);
  }

  void SetUp() override {
    receiver_ = std::make_unique<zt::LogReceiverProcess>(kProgram, kPort);
    ASSERT_TRUE(receiver_->ready());
    socketPath_ = home.path(zel::kLocalSocketAplLog);
    ASSERT_TRUE(zt::waitUntil([&] { return zt::fileExists(socketPath_); }, 5000));
  }
  void TearDown() override {
    if (receiver_) {
      receiver_->child().signal(SIGCONT);
      EXPECT_TRUE(receiver_->stop());
    }
  }

  std::vector<std::string> lines(const std::string& rel = zel::kAplLogFile) {
    return zt::splitLines(zt::readFile(home.path(rel)));
  }
  std::vector<std::string> messages(const std::string& prefix, const std::string& rel = zel::kAplLogFile) {
    std::vector<std::string> out;
    for (const std::string& l : lines(rel)) {
      const std::string m = messageOf(l);
      if (m.compare(0, prefix.size(), prefix) == 0) out.push_back(m);
    }
    return out;
  }
  bool waitForMessages(const std::string& prefix, size_t n) {
    return zt::waitUntil([&] { return messages(prefix).size() >= n; }, 10000);
  }

  zt::TempHome home;
  std::unique_ptr<zt::LogReceiverProcess> receiver_;
  std::string socketPath_;
};

// Several threads of one process over its one kept connection, records of
// every size up to the longest: each thread's records whole and in order.
// Then the same over TCP, with the Unix socket gone.
TEST_F(KeptLog, RecordsArriveWholeAndInOrderOverEitherWay) {
  for (const bool tcp : {false, true}) {
    if (tcp) {
      // A receiver started again: the writer finds its connection closed
      // and makes a new one, over TCP with the Unix socket gone.
      ASSERT_TRUE(receiver_->stop());
      receiver_ = std::make_unique<zt::LogReceiverProcess>(kProgram, kPort);
      ASSERT_TRUE(receiver_->ready());
      ASSERT_TRUE(zt::waitUntil([&] { return zt::fileExists(socketPath_); }, 5000));
      ASSERT_EQ(::unlink(socketPath_.c_str()), 0);
    }
    const std::string tag = tcp ? "tcp " : "unix ";
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          char head[48];
          std::snprintf(head, sizeof head, "%sthread %d record %04d ", tag.c_str(), t, i);
          // Now and then the longest message a record takes.
          const size_t pad = i % 50 == 7 ? zel::kLogMessageMax - std::strlen(head) : static_cast<size_t>(i % 97);
          const std::string text = head + std::string(pad, static_cast<char>('a' + t));
          if (ZelLogWrite("keptWriter", text.c_str(), 0) != 0) ++failed;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failed.load(), 0);
    ASSERT_TRUE(waitForMessages(tag, kThreads * kEach)) << messages(tag).size();
    for (int t = 0; t < kThreads; ++t) {
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "%sthread %d ", tag.c_str(), t);
      const auto mine = messages(prefix);
      ASSERT_EQ(mine.size(), static_cast<size_t>(kEach));
      for (int i = 0; i < kEach; ++i) {
        char head[48];
        std::snprintf(head, sizeof head, "%srecord %04d ", prefix, i);
        const size_t pad = i % 50 == 7 ? zel::kLogMessageMax - std::strlen(head) : static_cast<size_t>(i % 97);
        EXPECT_EQ(mine[static_cast<size_t>(i)], head + std::string(pad, static_cast<char>('a' + t))) << i;
      }
    }
  }
}

// A child forked by a writer with a kept connection opens one of its own:
// both write at once and every record of each arrives whole, in its order.
TEST_F(KeptLog, ForkedChildNeverWritesIntoItsParentsConnection) {
  ASSERT_EQ(ZelLogWrite("keptWriter", "fork before", 0), 0);
  constexpr int kEach = 500;
  auto writeAll = [](const char* who) {
    int failed = 0;
    for (int i = 0; i < kEach; ++i) {
      const std::string text = std::string("fork ") + who + " " + std::to_string(i) + " " + std::string(i % 300, 'f');
      if (ZelLogWrite("keptWriter", text.c_str(), 0) != 0) ++failed;
    }
    return failed;
  };
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(writeAll("child") == 0 ? 0 : 1);
  EXPECT_EQ(writeAll("parent"), 0);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(waitForMessages("fork ", 2 * kEach + 1));
  for (const char* who : {"parent", "child"}) {
    const auto mine = messages(std::string("fork ") + who + " ");
    ASSERT_EQ(mine.size(), static_cast<size_t>(kEach)) << who;
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(mine[static_cast<size_t>(i)],
                std::string("fork ") + who + " " + std::to_string(i) + " " + std::string(i % 300, 'f'));
    }
  }
  EXPECT_TRUE(messages(zel::logtext::logreceive::kBodyReceiveNG).empty());
}

// The stream as the receiver reads it, cut anywhere: the keep record, a
// record, a writer's lost count, another record, a clean close.
TEST_F(KeptLog, RawStreamCutAnywhereAndTheLostCountIsLoggedAndCounted) {
  const std::string body1 = zt::sjis("2010年11月20日(土) 09時05分03秒") + ":rawWriter      :first";
  const std::string body2 = zt::sjis("2010年11月20日(土) 09時05分04秒") + ":rawWriter      :second";
  const std::string stream = std::string(zel::kLogKeepRecord) + record(body1) + zel::kLogLostRecord + "0000000007" +
                             record(body2) + record("") + record(body1);
  for (const size_t chunk : {stream.size(), size_t{1}, size_t{7}}) {
    const size_t before = lines().size();
    const int fd = chunk == 1 ? zt::connectPort(kPort) : connectUnix(socketPath_);
    ASSERT_GE(fd, 0);
    for (size_t at = 0; at < stream.size(); at += chunk) {
      ASSERT_TRUE(zt::sendBytes(fd, stream.substr(at, chunk)));
      if (chunk != stream.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
    ASSERT_TRUE(zt::waitUntil([&] { return lines().size() >= before + 5; }, 5000));
    const auto all = lines();
    ASSERT_EQ(all.size(), before + 5);
    EXPECT_EQ(all[before], body1);
    char lost[64];
    std::snprintf(lost, sizeof lost, zel::logtext::logreceive::kRecordsLost, 7UL, static_cast<unsigned>(::geteuid()));
    EXPECT_EQ(messageOf(all[before + 1]), lost);
    EXPECT_EQ(all[before + 2], body2);
    EXPECT_EQ(all[before + 3], "");
    EXPECT_EQ(all[before + 4], body1);
  }
  EXPECT_EQ(zt::readFile(home.path(zel::kAplLogLostFile)), "21\n");
  // A one-record writer's connection is never read past its record, and a
  // lost count outside a kept connection is no record's length.
  const size_t before = lines().size();
  int fd = zt::connectPort(kPort);
  ASSERT_TRUE(zt::sendBytes(fd, record(body1) + record(body2)));
  zt::closeAfterServer(fd);
  fd = zt::connectPort(kPort);
  ASSERT_TRUE(zt::sendBytes(fd, std::string(zel::kLogLostRecord) + "0000000001"));
  zt::closeAfterServer(fd);
  ASSERT_TRUE(zt::waitUntil([&] { return lines().size() >= before + 2; }, 5000));
  const auto all = lines();
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before], body1);
  EXPECT_EQ(messageOf(all[before + 1]), zel::logtext::logreceive::kBodyReceiveNG);
}

// SIGSTOP: the writer's socket fills, every call still returns within the
// bound, and the records it could not send are counted, reported with the
// first record after SIGCONT and shown in the count file; the file holds
// exactly the records reported sent.
TEST_F(KeptLog, StoppedReceiverCostsACallAtMostTheBoundAndLostRecordsAreReported) {
  ASSERT_EQ(ZelLogWrite("keptWriter", "stop before", 0), 0);
  ASSERT_TRUE(waitForMessages("stop before", 1));
  receiver_->child().signal(SIGSTOP);
  const std::string big(8000, 'x');
  int sent = 0, lost = 0;
  long slowestMs = 0;
  for (int i = 0; i < 150; ++i) {
    const std::string text = "stopped " + std::to_string(i) + " " + big;
    const auto t0 = std::chrono::steady_clock::now();
    (ZelLogWrite("keptWriter", text.c_str(), 0) == 0 ? sent : lost)++;
    slowestMs = std::max<long>(
        slowestMs,
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  }
  EXPECT_GT(lost, 0) << "the socket never filled";
  // The bound, and room for a loaded machine's scheduling.
  EXPECT_LE(slowestMs, kBoundMs + zt::scaled(150));
  receiver_->child().signal(SIGCONT);
  ASSERT_EQ(ZelLogWrite("keptWriter", "after the stop", 0), 0);
  ASSERT_TRUE(waitForMessages("after the stop", 1));
  EXPECT_EQ(messages("stopped ").size(), static_cast<size_t>(sent));
  char line[64];
  std::snprintf(line, sizeof line, zel::logtext::logreceive::kRecordsLost, static_cast<unsigned long>(lost),
                static_cast<unsigned>(::geteuid()));
  EXPECT_EQ(messages("records lost[").size(), 1u);
  EXPECT_EQ(messages(line).size(), 1u);
  EXPECT_EQ(zt::readFile(home.path(zel::kAplLogLostFile)), std::to_string(lost) + "\n");
}

// The same over TCP, stopped before the writer's first record: its
// connection waits in the listen queue, the listener cannot be checked
// before the accept (on kernels that do not name the owner of an
// unaccepted end), and nothing is sent until it is; every call stays
// within the bound and every record is either in the file or counted.
TEST_F(KeptLog, StoppedReceiverOverTcpBeforeTheFirstRecordLosesNothingUncounted) {
  ASSERT_TRUE(receiver_->stop());
  receiver_ = std::make_unique<zt::LogReceiverProcess>(kProgram, kPort);
  ASSERT_TRUE(receiver_->ready());
  ASSERT_TRUE(zt::waitUntil([&] { return zt::fileExists(socketPath_); }, 5000));
  ASSERT_EQ(::unlink(socketPath_.c_str()), 0);
  receiver_->child().signal(SIGSTOP);
  int sent = 0, lost = 0;
  long slowestMs = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string text = "tcp stopped " + std::to_string(i) + " " + std::string(4000, 'y');
    const auto t0 = std::chrono::steady_clock::now();
    (ZelLogWrite("keptWriter", text.c_str(), 0) == 0 ? sent : lost)++;
    slowestMs = std::max<long>(
        slowestMs,
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  }
  EXPECT_LE(slowestMs, kBoundMs + zt::scaled(150));
  receiver_->child().signal(SIGCONT);
  ASSERT_TRUE(zt::waitUntil([&] { return ZelLogWrite("keptWriter", "tcp after the stop", 0) == 0; }, 5000));
  ASSERT_TRUE(waitForMessages("tcp after the stop", 1));
  EXPECT_EQ(messages("tcp stopped ").size(), static_cast<size_t>(sent));
  size_t reported = 0;
  for (const std::string& m : messages("records lost[")) reported += std::stoul(m.substr(13));
  // The calls of the wait above that failed are counted too.
  EXPECT_GE(reported, static_cast<size_t>(lost));
  EXPECT_EQ(reported > 0 ? std::to_string(reported) + "\n" : "", zt::readFile(home.path(zel::kAplLogLostFile)));
}

// nobody opens a kept connection on the port and on the socket: refused at
// the accept, nothing of its records written.
TEST_F(KeptLog, StrangerIsRefusedOnThePortAndTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  ASSERT_EQ(::chmod(home.path("run").c_str(), 0711), 0);
  const std::string stream = std::string(zel::kLogKeepRecord) + record("stranger's record");
  for (const bool unixWay : {false, true}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (!zt::becomeStranger()) ::_exit(2);
      const int fd = unixWay ? connectUnix(socketPath_) : zt::connectPort(kPort);
      if (fd < 0) ::_exit(3);
      (void)::send(fd, stream.data(), stream.size(), MSG_NOSIGNAL);
      char c;
      // Closed without an answer.
      ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 4);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0) << (unixWay ? "unix" : "tcp");
  }
  ASSERT_EQ(ZelLogWrite("keptWriter", "after the strangers", 0), 0);
  ASSERT_TRUE(waitForMessages("after the strangers", 1));
  EXPECT_TRUE(messages("stranger").empty());
  const std::string file = zt::readFile(home.path(zel::kAplLogFile));
  EXPECT_EQ(file.find("stranger's record"), std::string::npos);
  EXPECT_NE(file.find("65534"), std::string::npos) << "no refusal line";
}

// logrotate's way under kept connections: rename, SIGHUP, and the writers
// go on; every record is in one of the two files.
TEST_F(KeptLog, RotationUnderKeptConnectionsLosesNothing) {
  constexpr int kThreads = 4, kEach = 1500;
  std::atomic<int> failed{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string text = "rotate " + std::to_string(t) + " " + std::to_string(i);
        if (ZelLogWrite("keptWriter", text.c_str(), 0) != 0) ++failed;
        ++done;
      }
    });
  }
  ASSERT_TRUE(zt::waitUntil([&] { return done.load() > kThreads * kEach / 3; }, 10000));
  const std::string rotated = std::string(zel::kAplLogFile) + ".1";
  ASSERT_EQ(::rename(home.path(zel::kAplLogFile).c_str(), home.path(rotated).c_str()), 0);
  receiver_->child().signal(SIGHUP);
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  auto total = [&] { return messages("rotate ").size() + messages("rotate ", rotated).size(); };
  ASSERT_TRUE(zt::waitUntil([&] { return total() >= static_cast<size_t>(kThreads * kEach); }, 10000)) << total();
  EXPECT_EQ(total(), static_cast<size_t>(kThreads * kEach));
  EXPECT_FALSE(messages("rotate ", rotated).empty());
}

}  // namespace
