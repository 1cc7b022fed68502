// Many threads log at once into a real system log receiver: every record
// must arrive as one whole line, none mixed with another.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record_parts.h"
#include "test_listen.h"
#include "test_support.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_sockcom.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRecordsPerThread = 25;

// Distinct per record, lengths from a few bytes up to the longest message.
std::string messageFor(int thread, int i) {
  const std::string tag = "t" + std::to_string(thread) + "-r" + std::to_string(i) + ":";
  const size_t fill =
      (i == 0) ? zel::kLogMessageMax - tag.size() : static_cast<size_t>((thread * 131 + i * 977) % 4000);
  return tag + std::string(fill, static_cast<char>('a' + (thread + i) % 26));
}

TEST(ConcurrentLogWrite, RecordsArriveAsWholeUnmixedLines) {
  zt::TempHome home;
  zt::LogReceiverProcess receiver("zelLogReceive", zel::kPortSystemLog);
  ASSERT_TRUE(receiver.ready());

  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string name = "writer" + std::to_string(t);
      for (int i = 0; i < kRecordsPerThread; ++i) {
        if (ZelLogWrite(name.c_str(), messageFor(t, i).c_str(), 0) != 0) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // A record that was sent may still wait in the listen queue: stop only
  // once all have been written.
  const std::string file = home.path(zel::kSystemLogFile);
  const size_t total = kThreads * kRecordsPerThread;
  EXPECT_TRUE(zt::waitUntil([&] { return zt::splitLines(zt::readFile(file)).size() >= total + 1; }, 30000));
  ASSERT_EQ(ZelLogWrite("test", "stop", zel::kLogStopCode), 0);
  ASSERT_EQ(receiver.child().wait(zt::scaled(5000)), 0);

  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRecordsPerThread; ++i) {
      std::string name = "writer" + std::to_string(t);
      name.resize(zel::kLogNameWidth, ' ');
      expected.insert(name + ":" + messageFor(t, i));
    }
  }
  const auto lines = zt::splitLines(zt::readFile(file));
  ASSERT_EQ(lines.size(), expected.size() + 2);  // with the receiver's start and stop lines
  std::multiset<std::string> got;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    ASSERT_GT(lines[i].size(), zel::kTimeStampLen + 1) << "line " << i;
    EXPECT_TRUE(zt::looksLikeTimeStamp(lines[i].substr(0, zel::kTimeStampLen))) << "line " << i;
    got.insert(lines[i].substr(zel::kTimeStampLen + 1));
  }
  EXPECT_TRUE(got == expected);
}

}  // namespace
