#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "plat_time.h"
#include "queue_fixture.h"
#include "zel_shmcom.h"

namespace zt {

using Slot = std::array<int32_t, zel::kShmSlotWords>;

// One request through the queue: add, take, reply, fetch. Status after each
// step: writeSlot, nextBlock, waitingRequests, runningRequests,
// waitingReplies, takeSlot, spareControl, stopRequests, presetValue,
// totalRequests, totalReplies, spareCounter, slotWraps, dataWraps.
TEST_F(QueueTest, WalkThrough) {
  const std::string request(100, 'q');
  const std::string reply = "00003OK0done";
  const int32_t t0 = plat::unixTime32();
  Got taken, fetched, missing;
  int32_t waiting = -9;
  struct Step {
    const char* what;
    std::function<int32_t()> op;
    int32_t rc;
    Status after;
  } steps[] = {
      {"fresh", [] { return 0; }, 0, {0, 0, 0, 0, 0, 800, 0, 0, 180, 0, 0, 0, 0, 0}},
      {"add request, session 5",
       [&] { return add(request, zel::kAddRequest, 0, 5, &waiting); },
       0,
       {1, 1, 1, 0, 0, 0, 0, 0, 180, 1, 0, 0, 0, 0}},
      {"take", [&] { return (taken = take()).rc; }, 0, {1, 1, 0, 1, 0, 800, 0, 0, 180, 1, 0, 0, 0, 0}},
      {"take again", [&] { return take().rc; }, zel::kGetNothing, {1, 1, 0, 1, 0, 800, 0, 0, 180, 1, 0, 0, 0, 0}},
      {"add reply to slot 0",
       [&] { return add(reply, zel::kAddReply, 0, 5); },
       0,
       {2, 2, 0, 0, 1, 800, 0, 0, 180, 1, 0, 0, 0, 0}},
      {"fetch session 6",
       [&] { return (missing = get(6, zel::kGetFetch)).rc; },
       zel::kGetNothing,
       {2, 2, 0, 0, 1, 800, 0, 0, 180, 1, 0, 0, 0, 0}},
      {"fetch session 5",
       [&] { return (fetched = get(5, zel::kGetFetch)).rc; },
       0,
       {2, 2, 0, 0, 0, 800, 0, 0, 180, 1, 1, 0, 0, 0}},
      {"fetch session 5 again",
       [&] { return get(5, zel::kGetFetch).rc; },
       zel::kGetNothing,
       {2, 2, 0, 0, 0, 800, 0, 0, 180, 1, 1, 0, 0, 0}},
  };
  for (Step& s : steps) {
    EXPECT_EQ(s.op(), s.rc) << s.what;
    EXPECT_EQ(status(), s.after) << s.what;
  }
  const int32_t t1 = plat::unixTime32();
  EXPECT_EQ(waiting, 1);

  // The take: slot 0, now running.
  EXPECT_EQ(taken.index, 0);
  EXPECT_EQ(taken.session, 5);
  EXPECT_EQ(taken.length, 100);
  EXPECT_EQ(taken.text, request);
  EXPECT_EQ(taken.waiting, 0);
  const int32_t requestTime = taken.slot[zel::kSlotWordRequestTime];
  EXPECT_GE(requestTime, t0);
  EXPECT_LE(requestTime, t1);
  EXPECT_EQ(taken.slot, (Slot{requestTime, 0, 0, 0, 100, 0, zel::kSlotRequestRunning, 5}));

  // The fetch: slot 1, the reply with the request's time, now free.
  EXPECT_EQ(fetched.index, 1);
  EXPECT_EQ(fetched.session, 5);
  EXPECT_EQ(fetched.text, reply);
  const int32_t replyTime = fetched.slot[zel::kSlotWordReplyTime];
  EXPECT_GE(replyTime, requestTime);
  EXPECT_LE(replyTime, t1);
  EXPECT_EQ(fetched.slot, (Slot{requestTime, replyTime, 0, 1, 12, 0, zel::kSlotFree, 5}));
  EXPECT_EQ(control().slots[0].state, zel::kSlotFree) << "the answered request";
  EXPECT_EQ(missing.index, -9) << "no output on result 2";
}

TEST_F(QueueTest, ReadSlotChangesNothing) {
  ASSERT_EQ(addRequest("first", 3), 0);
  const std::string before = controlBytes();
  Got g = get(0, zel::kGetRead);
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.text, "first");
  EXPECT_EQ(g.index, 0);
  EXPECT_EQ(g.waiting, 1);
  EXPECT_EQ(g.slot[zel::kSlotWordState], zel::kSlotRequestWaiting);
  Got unused = get(397, zel::kGetRead);
  EXPECT_EQ(unused.rc, 0);
  EXPECT_EQ(unused.text, "");
  EXPECT_EQ(controlBytes(), before);
}

TEST_F(QueueTest, StopOrdersWinOverWaitingRequests) {
  ASSERT_EQ(addRequest("r0", 0), 0);
  ASSERT_EQ(addRequest("r1", 1), 0);
  ASSERT_EQ(zelShmMultiControl(zel::kControlStop, 2), 0);
  EXPECT_EQ(status()[zel::kStatStopRequests], 2);
  struct Expect {
    int32_t rc, index, stopsLeft, waitingLeft;
  } takes[] = {
      {zel::kGetStopOrder, -9, 1, 2}, {zel::kGetStopOrder, -9, 0, 2}, {0, 0, 0, 1}, {0, 1, 0, 0},
      {zel::kGetNothing, -9, 0, 0},
  };
  for (const Expect& e : takes) {
    Got g = take();
    EXPECT_EQ(g.rc, e.rc);
    EXPECT_EQ(g.index, e.index);
    EXPECT_EQ(status()[zel::kStatStopRequests], e.stopsLeft);
    EXPECT_EQ(status()[zel::kStatWaitingRequests], e.waitingLeft);
  }
}

TEST_F(QueueTest, MultiControlCounters) {
  struct Case {
    int32_t counter, amount, rc, spare, stops;
  } cases[] = {
      {0, 3, 0, 3, 0}, {1, 1, 0, 3, 1},   {7, 2, 0, 3, 3},   {-1, 1, 0, 3, 4},
      {0, 0, 0, 3, 4}, {1, -1, -1, 3, 4}, {0, -5, -1, 3, 4}, {1, INT32_MAX, -1, 3, 4},  // would overflow the word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zelShmMultiControl(c.counter, c.amount), c.rc) << c.counter << "," << c.amount;
    EXPECT_EQ(status()[zel::kStatSpareControl], c.spare);
    EXPECT_EQ(status()[zel::kStatStopRequests], c.stops);
  }
}

// Waiting requests in slots 395, 396 and 1 (after the ring wrap), writeSlot 2.
TEST_F(QueueTest, TakeOrderAcrossTheRingWrap) {
  header().writeSlot = 395;
  ASSERT_EQ(addRequest("at395", 10), 0);
  ASSERT_EQ(addRequest("at396", 11), 0);
  header().writeSlot = 1;  // slots 397 and 0 hold nothing waiting
  ASSERT_EQ(addRequest("at1", 12), 0);
  ASSERT_EQ(header().writeSlot, 2);
  ASSERT_EQ(header().takeSlot, 395);
  struct Expect {
    int32_t index;
    const char* text;
    int32_t takeSlotAfter;
  } takes[] = {{395, "at395", 396}, {396, "at396", 1}, {1, "at1", 800}};
  for (const Expect& e : takes) {
    Got g = take();
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.index, e.index);
    EXPECT_EQ(g.text, e.text);
    EXPECT_EQ(header().takeSlot, e.takeSlotAfter) << e.index;
  }
  EXPECT_EQ(take().rc, zel::kGetNothing);
}

TEST_F(QueueTest, TextHoldingAZeroByte) {
  const std::string text("abc\0def", 7);
  ASSERT_EQ(addRequest(text, 1), 0);
  EXPECT_EQ(std::memcmp(dataArea(), text.data(), 7), 0) << "stored with its full length";
  Got g = take();
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(g.text, "abc") << "handed out up to the zero byte";
  EXPECT_EQ(g.length, 7);
}

TEST_F(QueueTest, LongestTextRoundTripsWhole) {
  std::string longest(zel::kQueueTextMax, ' ');
  for (size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<char>('A' + i % 26);
  ASSERT_EQ(addRequest(longest, 9), 0);
  Got g = take();
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(g.length, static_cast<int32_t>(zel::kQueueTextMax));
  EXPECT_EQ(g.text, longest);
  ASSERT_EQ(add(longest, zel::kAddReply, g.index, 9), 0);
  EXPECT_EQ(get(9, zel::kGetFetch).text, longest);
}

// Refused adds change nothing.
TEST_F(QueueTest, AddRefusals) {
  ASSERT_EQ(addRequest("running", 4), 0);
  ASSERT_EQ(take().rc, 0);                 // slot 0 running, session 4
  ASSERT_EQ(addRequest("waiting", 8), 0);  // slot 1 waiting
  const std::string ok = "x";
  const std::string tooLong(zel::kQueueTextMax + 1, 'l');
  int32_t w = 0;
  struct Case {
    const char* what;
    const char* text;
    int32_t length, kind, requestSlot, session;
    int32_t* waiting;
  } cases[] = {
      {"kind 0", ok.data(), 1, 0, 0, 4, &w},
      {"kind 3", ok.data(), 1, 3, 0, 4, &w},
      {"reply slot -1", ok.data(), 1, 2, -1, 4, &w},
      {"reply slot 398", ok.data(), 1, 2, 398, 4, &w},
      {"negative length", ok.data(), -1, 1, 0, 4, &w},
      {"too long to read back whole", tooLong.data(), static_cast<int32_t>(tooLong.size()), 1, 0, 4, &w},
      {"session -1", ok.data(), 1, 1, 0, -1, &w},
      {"session 100", ok.data(), 1, 1, 0, 100, &w},
      {"no text", nullptr, 5, 1, 0, 4, &w},
      {"no waiting", ok.data(), 1, 1, 0, 4, nullptr},
      {"reply to a waiting request", ok.data(), 1, 2, 1, 8, &w},
      {"reply to a free slot", ok.data(), 1, 2, 5, 4, &w},
      {"reply for another session", ok.data(), 1, 2, 0, 5, &w},
  };
  const std::string before = controlBytes();
  for (const Case& c : cases) {
    w = -9;
    EXPECT_EQ(zelShmRecordAdd(c.text, c.length, c.kind, c.requestSlot, c.session, c.waiting), -1) << c.what;
    EXPECT_EQ(w, -9) << c.what;
    EXPECT_EQ(controlBytes(), before) << c.what;
  }
  EXPECT_EQ(zelShmRecordAdd(nullptr, 0, 1, 0, 4, &w), 0) << "an empty text needs no bytes";
  EXPECT_EQ(add(ok, zel::kAddReply, 0, 4), 0) << "the right reply";
  EXPECT_EQ(add(ok, zel::kAddReply, 0, 4), -1) << "answered once only";
}

// Waiting requests taken back (the oldest, one in the middle), one a worker
// took first, and a reply fetched for a client that has gone: the counts stay
// exact and the take order walks past the freed slots.
TEST_F(QueueTest, WithdrawAndDiscard) {
  for (int32_t session : {1, 2, 3, 4}) ASSERT_EQ(addRequest("r" + std::to_string(session), session), 0);
  EXPECT_EQ(take().session, 1);
  EXPECT_EQ(get(1, zel::kGetWithdraw).rc, zel::kGetNothing) << "a worker has it";
  Got middle = get(3, zel::kGetWithdraw);
  EXPECT_EQ(middle.rc, 0);
  EXPECT_EQ(middle.text, "r3");
  EXPECT_EQ(control().slots[middle.index].state, zel::kSlotFree);
  EXPECT_EQ(header().takeSlot, 1) << "the oldest waiting is still session 2's";
  EXPECT_EQ(get(2, zel::kGetWithdraw).rc, 0);
  EXPECT_EQ(header().takeSlot, 3) << "moved past the freed slot to session 4's";
  EXPECT_EQ(get(2, zel::kGetWithdraw).rc, zel::kGetNothing) << "once";
  EXPECT_EQ(get(7, zel::kGetWithdraw).rc, zel::kGetNothing) << "no request of that session";
  EXPECT_EQ(take().session, 4);
  EXPECT_EQ(take().rc, zel::kGetNothing);
  ASSERT_EQ(add("00002OK", zel::kAddReply, 0, 1), 0);
  ASSERT_EQ(add("00002OK", zel::kAddReply, 3, 4), 0);
  EXPECT_EQ(get(1, zel::kGetDiscard).rc, 0);
  EXPECT_EQ(get(1, zel::kGetDiscard).rc, zel::kGetNothing);
  EXPECT_EQ(get(4, zel::kGetFetch).rc, 0);
  const Status s = status();
  EXPECT_EQ(s[zel::kStatWaitingRequests], 0);
  EXPECT_EQ(s[zel::kStatRunningRequests], 0);
  EXPECT_EQ(s[zel::kStatWaitingReplies], 0);
  EXPECT_EQ(s[zel::kStatTotalRequests], 4);
  EXPECT_EQ(s[zel::kStatTotalReplies], 2);
  EXPECT_EQ(header().withdrawnRequests, 2);
  EXPECT_EQ(header().discardedReplies, 1);
}

TEST_F(QueueTest, GetRefusals) {
  ASSERT_EQ(addRequest("r", 1), 0);
  const std::string before = controlBytes();
  for (int32_t kind : {-1, 5}) EXPECT_EQ(get(0, kind).rc, -1) << kind;
  for (int32_t key : {-1, 398}) EXPECT_EQ(get(key, zel::kGetRead).rc, -1) << key;
  int32_t slot[8], length, session, index, waiting;
  std::vector<char> buf(zel::kQueueTextBufSize);
  char* text = buf.data();
  char* noBuffer = nullptr;
  EXPECT_EQ(zelShmRecordGet(0, 1, nullptr, &length, &text, &session, &index, &waiting), -1);
  EXPECT_EQ(zelShmRecordGet(0, 1, slot, &length, nullptr, &session, &index, &waiting), -1);
  EXPECT_EQ(zelShmRecordGet(0, 1, slot, &length, &noBuffer, &session, &index, &waiting), -1);
  EXPECT_EQ(zelShmRecordGet(0, 1, slot, &length, &text, &session, &index, nullptr), -1);
  EXPECT_EQ(zelShmReadStatus(nullptr), -1);
  EXPECT_EQ(controlBytes(), before);
}

// A damaged header or slot is refused, never followed out of the areas.
TEST_F(QueueTest, DamagedWordsAreRefused) {
  ASSERT_EQ(addRequest("r", 1), 0);
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"writeSlot 398", [&] { header().writeSlot = 398; }},
      {"nextBlock 3999", [&] { header().nextBlock = 3999; }},
      {"takeSlot 399", [&] { header().takeSlot = 399; }},
      {"takeSlot -1", [&] { header().takeSlot = -1; }},
      {"dataBlock 4000", [&] { control().slots[0].dataBlock = 4000; }},
      {"dataLength past the buffer",
       [&] { control().slots[0].dataLength = static_cast<int32_t>(zel::kQueueTextMax + 1); }},
      {"takeSlot not waiting", [&] { control().slots[0].state = zel::kSlotFree; }},
  };
  for (const Case& c : cases) {
    const std::string good = controlBytes();
    c.damage();
    const std::string damaged = controlBytes();
    Got g = take();
    EXPECT_EQ(g.rc, -1) << c.what;
    EXPECT_EQ(controlBytes(), damaged) << c.what;
    std::memcpy(&control(), good.data(), good.size());
  }
  EXPECT_EQ(take().rc, 0);
}

// Concurrent gets in one process never see each other's text.
TEST_F(QueueTest, ConcurrentGetsShareNoStorage) {
  const std::string a(5000, 'a'), b(7000, 'b');
  ASSERT_EQ(addRequest(a, 1), 0);
  ASSERT_EQ(addRequest(b, 2), 0);
  std::atomic<int> wrong{0};
  auto reader = [&](int32_t slot, const std::string& expected) {
    for (int i = 0; i < 500; ++i) {
      std::vector<char> buf(zel::kQueueTextBufSize);
      char* text = buf.data();
      int32_t words[8], length, session, index, waiting;
      if (zelShmRecordGet(slot, zel::kGetRead, words, &length, &text, &session, &index, &waiting) != 0 ||
          expected != buf.data()) {
        ++wrong;
      }
    }
  };
  std::thread t1(reader, 0, std::cref(a));
  std::thread t2(reader, 1, std::cref(b));
  t1.join();
  t2.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace zt

namespace zt {

// A live slot whose length word is damaged claims the whole data area: the
// add is refused without arithmetic overflow.
TEST_F(QueueTest, DamagedLiveLengthRefusesTheAdd) {
  control().slots[5].state = zel::kSlotRequestRunning;
  control().slots[5].dataLength = INT32_MAX;
  const std::string before = controlBytes();
  EXPECT_EQ(addRequest("x", 1), -1);
  EXPECT_EQ(controlBytes(), before);
  EXPECT_EQ(addRequest("", 1), 0) << "an empty text needs no room";
}

}  // namespace zt

namespace zt {

// The text leaves the queue with its one reader: a request's bytes are zero
// once a worker has taken it, a reply's once its session has fetched it.
// The slot words (block, length, times) stay, and a free slot reads as a
// record without text.
TEST_F(QueueTest, TextIsClearedWhenTakenAndWhenFetched) {
  const std::string request("abc\0request", 11), reply = "00006OK0abc";
  ASSERT_EQ(addRequest(request, 4), 0);
  const std::string zeros(64, '\0');
  Got taken = take();
  ASSERT_EQ(taken.rc, 0);
  EXPECT_EQ(taken.text, "abc");
  EXPECT_EQ(std::memcmp(dataArea(), zeros.data(), request.size()), 0) << "request wiped";
  EXPECT_EQ(control().slots[0].dataLength, 11);
  EXPECT_EQ(get(0, zel::kGetRead).text, "") << "a running request shows no text";

  ASSERT_EQ(add(reply, zel::kAddReply, taken.index, 4), 0);
  const int32_t block = control().slots[1].dataBlock;
  EXPECT_EQ(std::memcmp(dataArea() + block * 1024, reply.data(), reply.size()), 0);
  EXPECT_EQ(get(1, zel::kGetRead).text, reply) << "an unfetched reply still reads";
  Got fetched = get(4, zel::kGetFetch);
  EXPECT_EQ(fetched.text, reply);
  EXPECT_EQ(std::memcmp(dataArea() + block * 1024, zeros.data(), reply.size()), 0) << "reply wiped";

  for (int32_t slot : {0, 1}) {
    Got g = get(slot, zel::kGetRead);
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.text, "") << slot;
    EXPECT_EQ(g.slot[zel::kSlotWordState], zel::kSlotFree) << slot;
    EXPECT_EQ(g.length, 11) << "the length word stays";
  }
}

// Even bytes a free slot's blocks still hold (written there by hand, as a
// damaged or older queue might) are never shown for it.
TEST_F(QueueTest, FreeSlotShowsNoText) {
  ASSERT_EQ(addRequest("secret", 2), 0);
  control().slots[0].state = zel::kSlotFree;
  Got g = get(0, zel::kGetRead);
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.text, "");
  EXPECT_EQ(g.slot[zel::kSlotWordDataLength], 6);
}

}  // namespace zt
