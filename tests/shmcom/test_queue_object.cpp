// The queue object: holds of zelShmSem that release themselves, and the
// queue's operations as methods of a hold.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "queue.h"
#include "test_support.h"
#include "zel_shm.h"

namespace zt {
namespace {

using zel::shmq::GetResult;
using zel::shmq::HoldFailure;
using zel::shmq::Queue;
using zel::shmq::QueueHold;
using zel::shmq::QueueRecord;
using zel::shmq::QueueText;

class QueueObjectTest : public ::testing::Test {
 protected:
  // The order matters: the home exists before the areas are made, and the lock is created before
  // it is opened. A fatal failure here makes GoogleTest skip the test body. Members are destroyed
  // in reverse order, so queue_ goes before home_.
  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    ASSERT_TRUE(Queue::createAreas());
    ASSERT_TRUE(queue_.createLock());
    ASSERT_TRUE(queue_.openLock());
  }

  // Tries for the lock without waiting. A hold it gets is a temporary that ends with the return
  // statement, so the probe leaves the lock as it found it. False means busy or failed, not only
  // busy.
  bool lockFree() { return static_cast<bool>(queue_.hold(0)); }
  zel::shmq::StatusWords status() {
    zel::shmq::StatusWords s{};
    EXPECT_TRUE(queue_.readStatus(s));
    return s;
  }

  std::unique_ptr<TempHome> home_;
  Queue queue_;
  QueueText text_{};
  QueueRecord record_;
};

TEST_F(QueueObjectTest, HoldReleasesAtItsEndWhereverItWasMoved) {
  { ASSERT_TRUE(queue_.hold(0)); }
  EXPECT_TRUE(lockFree()) << "released at the end of its scope";

  auto first = queue_.hold(0);
  ASSERT_TRUE(first);
  auto moved = std::make_unique<QueueHold>(std::move(*first.hold));
  first.hold.reset();  // the moved-from hold lets nothing go
  EXPECT_FALSE(lockFree());
  // Fails because the hold in moved still has the lock. Had it succeeded, assigned would keep the
  // lock to the end of the test and the last lockFree() would be false.
  auto assigned = queue_.hold(0);
  EXPECT_FALSE(assigned);
  moved.reset();
  EXPECT_TRUE(lockFree()) << "released by the hold it was moved into";
}

TEST_F(QueueObjectTest, SecondHoldWaitsWhileTheFirstLives) {
  auto first = queue_.hold(0);
  ASSERT_TRUE(first);
  // Read before the call, so that the whole wait is measured. Only a lower bound is checked, which
  // a slow machine cannot break.
  const auto started = std::chrono::steady_clock::now();
  auto second = queue_.hold(100);
  EXPECT_FALSE(second);
  EXPECT_EQ(second.failure, HoldFailure::kTimeout);
  EXPECT_EQ(second.error, ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));

  bool had = false;
  // The hold is a temporary, so the waiter gives the lock up again within the same statement. had
  // is read only after join(), which orders the write before the read.
  std::thread waiter([&] { had = static_cast<bool>(queue_.hold(scaled(5000))); });
  // Gives the waiter time to block in hold(). If it starts later than that, it finds the lock free
  // and the test still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  first.hold.reset();
  waiter.join();
  EXPECT_TRUE(had) << "the waiter gets the lock once the first hold ends";
}

TEST_F(QueueObjectTest, HoldWithoutAnOpenLockFails) {
  Queue unopened;
  auto attempt = unopened.hold(0);
  EXPECT_FALSE(attempt);
  EXPECT_EQ(attempt.failure, HoldFailure::kError);
  EXPECT_EQ(attempt.error, EBADF);
}

TEST_F(QueueObjectTest, RequestAndReplyRoundTrip) {
  auto h = queue_.hold(0);
  ASSERT_TRUE(h);
  int32_t waiting = -1;
  ASSERT_TRUE(h->addRequest("ping", 4, 3, &waiting));
  EXPECT_EQ(waiting, 1);
  ASSERT_EQ(h->take(text_, record_), GetResult::kOk);
  EXPECT_STREQ(text_.data(), "ping");
  EXPECT_EQ(record_.length, 4);
  EXPECT_EQ(record_.session, 3);
  EXPECT_EQ(record_.waiting, 0);
  EXPECT_EQ(record_.slot[zel::kSlotWordState], zel::kSlotRequestRunning);
  // Kept in a local because the calls below are handed the same record_.
  const int32_t requestSlot = record_.slotIndex;
  EXPECT_EQ(h->take(text_, record_), GetResult::kNothing);
  EXPECT_FALSE(h->addReply("x", 1, requestSlot, 4)) << "a reply answers a request of its own session";
  // The refused reply above must leave the request running, since this one answers the same slot.
  // Only this one is counted in the total of 1 below.
  ASSERT_TRUE(h->addReply("pong", 4, requestSlot, 3));
  ASSERT_EQ(h->fetch(3, text_, record_), GetResult::kOk);
  EXPECT_STREQ(text_.data(), "pong");
  EXPECT_EQ(h->fetch(3, text_, record_), GetResult::kNothing);
  EXPECT_EQ(status()[zel::kStatTotalReplies], 1);
}

TEST_F(QueueObjectTest, WithdrawDiscardReadAndStopOrder) {
  auto h = queue_.hold(0);
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->addRequest("w", 1, 5));
  ASSERT_EQ(h->withdraw(5, text_, record_), GetResult::kOk);
  EXPECT_STREQ(text_.data(), "w");
  EXPECT_EQ(h->withdraw(5, text_, record_), GetResult::kNothing);

  ASSERT_TRUE(h->addRequest("d", 1, 6));
  ASSERT_EQ(h->take(text_, record_), GetResult::kOk);
  const int32_t requestSlot = record_.slotIndex;
  ASSERT_TRUE(h->addReply("gone", 4, requestSlot, 6));
  ASSERT_EQ(h->discard(6, text_, record_), GetResult::kOk);
  EXPECT_STREQ(text_.data(), "gone");

  // Reads by slot index, whatever the slot's state: the exchange was discarded above, yet its
  // record is still there. The count itself, used below, is one past the last valid index.
  ASSERT_EQ(h->read(requestSlot, text_, record_), GetResult::kOk);
  EXPECT_EQ(record_.slotIndex, requestSlot);
  EXPECT_EQ(record_.session, 6);
  EXPECT_EQ(h->read(zel::kShmSlotCount, text_, record_), GetResult::kFailed);

  ASSERT_TRUE(queue_.addToCounter(zel::kControlStop, 1));
  ASSERT_TRUE(h->addRequest("after", 5, 7));
  EXPECT_EQ(h->take(text_, record_), GetResult::kStopOrder) << "a stop order wins over a waiting request";
  // Taking the stop order used it up, so the counter is back at 0. The one reply counted below was
  // discarded and never fetched, so replies count when they are added.
  EXPECT_EQ(status()[zel::kStatStopRequests], 0);
  EXPECT_EQ(status()[zel::kStatTotalReplies], 1);
}

TEST(QueueObject, UnlockedCallsFailWithoutAreas) {
  TempHome home;
  Queue queue;
  zel::shmq::StatusWords s{};
  EXPECT_FALSE(queue.readStatus(s));
  EXPECT_FALSE(queue.addToCounter(zel::kControlStop, 1));
}

}  // namespace
}  // namespace zt
