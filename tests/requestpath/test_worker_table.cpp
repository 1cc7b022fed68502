// The dispatcher's worker table: busy and idle follow the worker's note only
// while the entry serves, a retired entry ignores late news until its
// replacement connects, and the main thread's wait learns at once that no
// entry can serve.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "worker_table.h"

namespace {

using zel::execjob::EntryState;
using zel::execjob::WorkerTable;

TEST(WorkerTable, HoldingMovesOnlyAServingEntryBetweenFreeAndBusy) {
  WorkerTable t(3);
  t.observeHolding(0, true);  // starting: a note of an earlier process says nothing
  EXPECT_EQ(t.state(0), EntryState::kStarting);
  t.connected(0);
  t.observeHolding(0, true);
  EXPECT_EQ(t.state(0), EntryState::kBusy);
  t.observeHolding(0, false);
  EXPECT_EQ(t.state(0), EntryState::kFree);
  t.connected(1);
  t.markReconnecting(1);
  t.observeHolding(1, false);
  EXPECT_EQ(t.state(1), EntryState::kReconnecting);
  t.markFree(1);  // back after the reconnection
  EXPECT_EQ(t.state(1), EntryState::kFree);
}

TEST(WorkerTable, RetiredEntryIgnoresLateNewsUntilItsReplacementConnects) {
  WorkerTable t(2);
  EXPECT_TRUE(t.anyAlive());  // starting entries will serve
  t.connected(0);
  t.observeHolding(0, true);
  t.retire(0);
  t.markFree(0);
  t.markReconnecting(0);
  t.observeHolding(0, false);
  EXPECT_EQ(t.state(0), EntryState::kRetired);
  t.connected(1);
  t.markReconnecting(1);
  EXPECT_FALSE(t.anyAlive()) << "retired and reconnecting entries serve nothing";
  t.connected(0);  // the replacement
  EXPECT_EQ(t.state(0), EntryState::kFree);
  EXPECT_TRUE(t.anyAlive());
}

// The main thread sleeps while some entry can serve and is woken by the
// change that leaves none, not by its guard (one hour here: a guard wake
// would hang the test).
TEST(WorkerTable, WaitForNoneAliveIsWokenByTheChangeNotByItsGuard) {
  constexpr int kHour = 3600 * 1000;
  for (bool reconnectInstead : {false, true}) {
    SCOPED_TRACE(reconnectInstead ? "last entry reconnecting" : "last entry retired");
    WorkerTable t(2);
    t.connected(0);
    t.connected(1);
    t.retire(0);
    EXPECT_FALSE(t.waitNoneAlive(1)) << "entry 1 still serves: the guard runs out";
    std::atomic<bool> noneAlive{false};
    std::thread waiter([&] { noneAlive = t.waitNoneAlive(kHour); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (reconnectInstead) {
      t.markReconnecting(1);
    } else {
      t.retire(1);
    }
    waiter.join();
    EXPECT_TRUE(noneAlive.load());
    EXPECT_TRUE(t.waitNoneAlive(kHour)) << "none alive: no wait at all";
  }
}

}  // namespace
