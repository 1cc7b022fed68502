// The receiver under many writers at once, slow and idle senders, and log
// rotation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat_path.h"
#include "test_listen.h"
#include "test_support.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_logtext_logreceive.h"

namespace {

constexpr int kPort = zel::kPortSystemLog;
constexpr char kProgram[] = "zelLogReceive";

std::string record(const std::string& body) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05zu", body.size());
  return digits + body;
}

void sendRaw(const std::string& bytes) {
  int fd = zt::connectPort(kPort);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(zt::sendBytes(fd, bytes));
  zt::closeAfterServer(fd);
}

// The read deadline for receivers started while it lives.
class ScopedDeadline {
 public:
  explicit ScopedDeadline(int ms) { plat::setEnvironment(zel::kReadDeadlineEnv, std::to_string(ms).c_str()); }
  ~ScopedDeadline() { plat::setEnvironment(zel::kReadDeadlineEnv, nullptr); }
};

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class ConcurrentReceiver : public ::testing::Test {
 protected:
  std::vector<std::string> lines(const std::string& rel = zel::kSystemLogFile) {
    return zt::splitLines(zt::readFile(home.path(rel)));
  }
  size_t count(const std::vector<std::string>& all, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }));
  }
  zt::TempHome home;
};

// A hundred writers at once, each sending its record in two pieces: every
// record arrives, whole, one line each.
TEST_F(ConcurrentReceiver, HundredWritersAtOnceAllArriveWhole) {
  constexpr int kWriters = 100;
  zt::LogReceiverProcess receiver(kProgram, kPort);
  ASSERT_TRUE(receiver.ready());
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([i, &failed] {
      const std::string rec = record("writer " + std::to_string(i) + " " + std::string(200, 'a' + i % 26));
      int fd = zt::connectPort(kPort);
      if (fd < 0) {
        ++failed;
        return;
      }
      const size_t half = rec.size() / 2;
      if (!zt::sendBytes(fd, rec.substr(0, half)) || !zt::sendBytes(fd, rec.substr(half))) ++failed;
      if (!zt::closeAfterServer(fd)) ++failed;
    });
  }
  for (auto& t : writers) t.join();
  ASSERT_EQ(failed.load(), 0);
  ASSERT_TRUE(zt::waitUntil([&] { return lines().size() >= kWriters + 1; }, 10000));
  ASSERT_TRUE(receiver.stop());
  const auto all = lines();
  ASSERT_EQ(all.size(), static_cast<size_t>(kWriters) + 2);
  std::set<std::string> got(all.begin() + 1, all.end() - 1);
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(got.count("writer " + std::to_string(i) + " " + std::string(200, 'a' + i % 26)), 1u) << i;
  }
}

// An idle connection and one that stops in the middle of its record hold
// back nobody: the records of others arrive at once, and the two are dropped
// with a line each when the read deadline has passed.
TEST_F(ConcurrentReceiver, IdleAndSlowSendersAreDroppedWhileOthersGetThrough) {
  constexpr int kDeadlineMs = 1500;
  ScopedDeadline deadline(kDeadlineMs);
  zt::LogReceiverProcess receiver(kProgram, kPort);
  ASSERT_TRUE(receiver.ready());
  int idle = zt::connectPort(kPort);
  ASSERT_GE(idle, 0);
  int slow = zt::connectPort(kPort);
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(zt::sendBytes(slow,
                            "00020"
                            "half of it"));

  constexpr int kOthers = 20;
  for (int i = 0; i < kOthers; ++i) sendRaw(record("other " + std::to_string(i)));
  ASSERT_TRUE(zt::waitUntil([&] { return count(lines(), "other ") == kOthers; }, 5000));
  // Both still open: nothing of theirs has been written yet.
  EXPECT_EQ(lines().size(), static_cast<size_t>(kOthers) + 1);

  const std::string tail = ":" + zt::formatText(zel::logtext::logreceive::kLengthReceiveLate, kDeadlineMs);
  const std::string tail2 = ":" + zt::formatText(zel::logtext::logreceive::kBodyReceiveLate, kDeadlineMs);
  ASSERT_TRUE(zt::waitUntil(
      [&] {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return endsWith(l, tail); }) &&
               std::any_of(all.begin(), all.end(), [&](const std::string& l) { return endsWith(l, tail2); });
      },
      kDeadlineMs + 5000));
  EXPECT_TRUE(receiver.child().running());
  // The dropped connections are closed by the receiver.
  EXPECT_EQ(zt::readToClose(idle, 2000), "");
  zt::closeSocket(idle);
  zt::closeSocket(slow);

  sendRaw(record("after the drop"));
  ASSERT_TRUE(zt::waitUntil([&] { return count(lines(), "after the drop") == 1; }, 5000));
  ASSERT_TRUE(receiver.stop());
  EXPECT_EQ(zt::readFile(home.path(zel::kSystemLogFile)).find("half of it"), std::string::npos);
}

// logrotate's way: rename the file, then SIGHUP. Records sent all the while
// all land in one of the two files, and the new file is created 0640.
TEST_F(ConcurrentReceiver, HangupReopensTheFileByNameAndLosesNothing) {
  const std::string current = home.path(zel::kSystemLogFile);
  const std::string rotated = current + ".1";
  zt::LogReceiverProcess receiver(kProgram, kPort);
  ASSERT_TRUE(receiver.ready());
  struct stat st {};
  ASSERT_EQ(stat(current.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  constexpr int kRecords = 300;
  std::atomic<int> sent{0};
  std::thread writer([&] {
    for (int i = 0; i < kRecords; ++i) {
      int fd = zt::connectPort(kPort);
      if (fd < 0) continue;
      const bool delivered = zt::sendBytes(fd, record("rotating " + std::to_string(i)));
      if (zt::closeAfterServer(fd) && delivered) ++sent;
    }
  });
  ASSERT_TRUE(zt::waitUntil([&] { return sent.load() >= kRecords / 3; }, 10000));
  ASSERT_EQ(rename(current.c_str(), rotated.c_str()), 0);
  receiver.child().signal(SIGHUP);
  ASSERT_TRUE(zt::waitUntil([&] { return zt::fileExists(current); }, 5000));
  writer.join();
  ASSERT_EQ(sent.load(), kRecords);
  ASSERT_TRUE(receiver.child().running());
  ASSERT_TRUE(receiver.stop());

  const auto before = lines(std::string(zel::kSystemLogFile) + ".1");
  const auto after = lines();
  EXPECT_GT(count(after, "rotating "), 0u);
  EXPECT_EQ(count(before, "rotating ") + count(after, "rotating "), static_cast<size_t>(kRecords));
  ASSERT_EQ(stat(current.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
