// The dispatcher's worker table: the lowest free entry is chosen, starting
// and retired entries never are, and a retired entry owes a wake-up only if
// it had been chosen (or woken).
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "worker_table.h"

namespace {

using zel::execjob::Choice;
using zel::execjob::EntryState;
using zel::execjob::WorkerTable;

TEST(WorkerTable, EntriesStartAndAreNotChosenUntilFree) {
  WorkerTable t(3);
  int i = -1;
  EXPECT_EQ(t.choose(&i), Choice::kNoneFree);
  t.markFree(2);
  t.markFree(1);
  EXPECT_EQ(t.choose(&i), Choice::kChosen);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(t.state(1), EntryState::kBusy);
  EXPECT_EQ(t.choose(&i), Choice::kChosen);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(t.choose(&i), Choice::kNoneFree);
}

TEST(WorkerTable, LowestFreeIsChosenEachTime) {
  WorkerTable t(3);
  for (int k = 0; k < 3; ++k) t.markFree(k);
  int i = -1;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(t.choose(&i), Choice::kChosen);
    EXPECT_EQ(i, 0);
    t.markFree(0);
  }
}

TEST(WorkerTable, RetiredEntriesAreNeverChosenAndOweOnlyWhenChosen) {
  WorkerTable t(3);
  EXPECT_FALSE(t.retire(0));  // still starting: owes nothing
  t.markFree(1);
  t.markFree(2);
  EXPECT_FALSE(t.retire(2));  // free: owes nothing
  int i = -1;
  ASSERT_EQ(t.choose(&i), Choice::kChosen);
  EXPECT_EQ(i, 1);
  EXPECT_TRUE(t.anyAlive());
  EXPECT_TRUE(t.retire(1));  // chosen: its wake-up must go on
  t.markFree(1);             // a late free does not revive it
  EXPECT_EQ(t.state(1), EntryState::kRetired);
  EXPECT_FALSE(t.anyAlive());
  EXPECT_EQ(t.choose(&i), Choice::kNoneAlive);
}

TEST(WorkerTable, ConcurrentChoicesNeverShareAnEntry) {
  WorkerTable t(10);
  for (int k = 0; k < 10; ++k) t.markFree(k);
  std::atomic<int> holders[10] = {};
  std::atomic<bool> clash{false};
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        int i = -1;
        if (t.choose(&i) != Choice::kChosen) continue;
        if (holders[i].fetch_add(1) != 0) clash = true;
        holders[i].fetch_sub(1);
        t.markFree(i);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(clash);
}

}  // namespace

namespace {

// Waits (bounded) until `t` has a chooser asleep in it.
bool chooserAsleep(WorkerTable& t) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (t.sleepers() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return t.sleepers() > 0;
}

// A chooser that finds every entry busy sleeps until an entry is freed or
// the last one retires, and is woken by that change, not by its guard (one
// hour here: a guard wake would hang the test).
TEST(WorkerTable, ChooserIsWokenByTheChangeNotByItsGuard) {
  constexpr int kHour = 3600 * 1000;
  struct Case {
    const char* what;
    bool retireInstead;
    Choice expected;
  };
  for (const Case& c :
       {Case{"entry freed", false, Choice::kChosen}, Case{"last entry retired", true, Choice::kNoneAlive}}) {
    SCOPED_TRACE(c.what);
    WorkerTable t(2);
    t.markFree(0);
    t.markFree(1);
    int first = -1, second = -1;
    ASSERT_EQ(t.choose(&first), Choice::kChosen);
    ASSERT_EQ(t.choose(&second), Choice::kChosen);
    if (c.retireInstead) t.retire(0);
    std::atomic<int> chosen{-1};
    std::atomic<int> result{-1};
    std::thread chooser([&] {
      int i = -1;
      result = static_cast<int>(t.chooseWaiting(&i, kHour));
      chosen = i;
    });
    ASSERT_TRUE(chooserAsleep(t));
    if (c.retireInstead) {
      t.retire(1);
    } else {
      t.markFree(1);
    }
    chooser.join();
    EXPECT_EQ(result.load(), static_cast<int>(c.expected));
    if (!c.retireInstead) {
      EXPECT_EQ(chosen.load(), 1);
    }
  }
}

TEST(WorkerTable, ChooserGivesUpWhenItsGuardRunsOut) {
  WorkerTable t(1);
  int i = -1;
  EXPECT_EQ(t.chooseWaiting(&i, 1), Choice::kNoneFree);
  EXPECT_EQ(t.sleepers(), 0);
}

}  // namespace

namespace {

// The chooser's woken mark: only a chosen entry takes it, a woken entry
// that retires still owes its wake-up, and no mark reaches a replacement.
TEST(WorkerTable, WokenMarkBelongsToOneChoice) {
  WorkerTable t(1);
  t.markWoken(0);  // starting: nothing to wake
  EXPECT_EQ(t.state(0), EntryState::kStarting);
  t.connected(0);
  int i = -1;
  ASSERT_EQ(t.choose(&i), Choice::kChosen);
  EXPECT_FALSE(t.awaitsAnswer(0));
  t.markWoken(0);
  EXPECT_TRUE(t.awaitsAnswer(0));
  EXPECT_TRUE(t.retire(0));  // the wake-up goes on
  t.markWoken(0);            // a late mark leaves it retired
  EXPECT_EQ(t.state(0), EntryState::kRetired);
  t.connected(0);  // the replacement
  EXPECT_EQ(t.state(0), EntryState::kFree);
  EXPECT_FALSE(t.awaitsAnswer(0));
}

}  // namespace
