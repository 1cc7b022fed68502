// The dispatcher's worker table: the lowest free entry is chosen, starting
// and retired entries never are, and a retired entry owes a wake-up only if
// it had been chosen.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "worker_table.h"

namespace {

using execjob::Choice;
using execjob::EntryState;
using execjob::WorkerTable;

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
