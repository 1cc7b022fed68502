#include <string>

#include "queue_fixture.h"

namespace zt {

// A running request that the ring comes round to is skipped, not written over.
TEST_F(QueueTest, RunningRequestIsSkipped) {
  ASSERT_EQ(addRequest("stuck", 7), 0);  // slot 0
  ASSERT_EQ(take().rc, 0);               // running for good
  header().writeSlot = 397;
  ASSERT_EQ(addRequest("at397", 1), 0);
  ASSERT_EQ(addRequest("after", 2), 0);  // slot 0 is live: goes to slot 1
  EXPECT_EQ(header().writeSlot, 2);
  EXPECT_EQ(header().slotWraps, 1);
  EXPECT_EQ(control().slots[1].state, zel::kSlotRequestWaiting);
  Got stuck = get(0, zel::kGetRead);
  EXPECT_EQ(stuck.slot[zel::kSlotWordState], zel::kSlotRequestRunning);
  EXPECT_EQ(stuck.session, 7);
  EXPECT_EQ(stuck.text, "") << "its worker has the text; the queue keeps none";
  // Take order holds across the skipped slot.
  Got first = take();
  Got second = take();
  EXPECT_EQ(first.index, 397);
  EXPECT_EQ(second.index, 1);
  EXPECT_EQ(take().rc, zel::kGetNothing);
  // The stuck request can still be answered.
  ASSERT_EQ(add("late", zel::kAddReply, 0, 7), 0);
  EXPECT_EQ(get(7, zel::kGetFetch).text, "late");
}

TEST_F(QueueTest, UnfetchedReplyIsSkipped) {
  ASSERT_EQ(addRequest("q", 3), 0);
  ASSERT_EQ(take().rc, 0);
  ASSERT_EQ(add("unfetched", zel::kAddReply, 0, 3), 0);  // slot 1
  header().writeSlot = 1;
  ASSERT_EQ(addRequest("new", 4), 0);
  EXPECT_EQ(control().slots[2].state, zel::kSlotRequestWaiting);
  EXPECT_EQ(header().writeSlot, 3);
  EXPECT_EQ(get(3, zel::kGetFetch).text, "unfetched");
}

// Skipping a waiting request would put a newer one before it; refused.
TEST_F(QueueTest, WaitingRequestRefusesTheAdd) {
  ASSERT_EQ(addRequest("oldest", 1), 0);  // slot 0, waiting
  header().writeSlot = 0;
  const std::string before = controlBytes();
  EXPECT_EQ(addRequest("newer", 2), -1);
  EXPECT_EQ(controlBytes(), before);
  EXPECT_EQ(take().text, "oldest");
}

TEST_F(QueueTest, FullRingRefusesTheAdd) {
  for (int i = 0; i < zel::kShmSlotCount; ++i) {
    ASSERT_EQ(addRequest("r", i % 100), 0) << i;
    ASSERT_EQ(take().rc, 0) << i;
  }
  EXPECT_EQ(status()[zel::kStatRunningRequests], zel::kShmSlotCount);
  const std::string before = controlBytes();
  EXPECT_EQ(addRequest("one too many", 0), -1);
  EXPECT_EQ(controlBytes(), before);
  ASSERT_EQ(add("answer", zel::kAddReply, 5, 5), 0) << "a reply may reuse its own request's slot";
  EXPECT_EQ(control().slots[5].state, zel::kSlotReplyWaiting);
}

// The block ring laps a stuck record many times without touching its text.
TEST_F(QueueTest, TextOfALiveRecordSurvivesLaps) {
  const std::string stuckText(zel::kQueueTextMax, 'S');
  ASSERT_EQ(addRequest(stuckText, 99), 0);
  ASSERT_EQ(take().rc, 0);
  int laps = 0;
  int32_t lastNext = header().nextBlock;
  for (int i = 0; i < 1000; ++i) {
    std::string request(zel::kQueueTextMax - i % 7, static_cast<char>('a' + i % 26));
    std::string reply(zel::kQueueTextMax - i % 5, static_cast<char>('A' + i % 25));
    int32_t session = i % 90;
    ASSERT_EQ(addRequest(request, session), 0) << i;
    Got t = take();
    ASSERT_EQ(t.rc, 0) << i;
    ASSERT_EQ(t.text, request) << i;
    ASSERT_EQ(add(reply, zel::kAddReply, t.index, session), 0) << i;
    Got f = get(session, zel::kGetFetch);
    ASSERT_EQ(f.text, reply) << i;
    if (header().nextBlock < lastNext) ++laps;
    lastNext = header().nextBlock;
  }
  EXPECT_GE(laps, 4);
  Got stuck = get(0, zel::kGetRead);
  EXPECT_EQ(stuck.slot[zel::kSlotWordState], zel::kSlotRequestRunning);
  EXPECT_EQ(stuck.text, "") << "its worker has the text; the queue keeps none";
  EXPECT_EQ(status()[zel::kStatRunningRequests], 1);
}

}  // namespace zt
