/*
 * Puts the ring positions straight into the shared header, adds one request, and checks which slot
 * and blocks it got and how the wrap counters moved. Both tests walk a table on one queue, so each
 * row has to give back its slot and blocks before the next row moves the positions.
 */
#include <cstring>

#include "queue_fixture.h"

namespace zt {

TEST_F(QueueTest, SlotWraps) {
  struct Case {
    int32_t writeSlot, slotWraps;
    int32_t writeSlotAfter, slotWrapsAfter;
  } cases[] = {
      {0, 0, 1, 0},         {396, 4, 397, 4},  {397, 0, 0, 1},
      {397, 1000, 0, 1001}, {397, 1001, 0, 0},  // counts 0..1001, then starts again
  };
  for (const Case& c : cases) {
    header().writeSlot = c.writeSlot;
    header().slotWraps = c.slotWraps;
    ASSERT_EQ(addRequest("s", 1), 0);
    EXPECT_EQ(control().slots[c.writeSlot].state, zel::kSlotRequestWaiting) << c.writeSlot;
    EXPECT_EQ(status()[zel::kStatWriteSlot], c.writeSlotAfter) << c.writeSlot;
    EXPECT_EQ(status()[zel::kStatSlotWraps], c.slotWrapsAfter) << c.writeSlot << "/" << c.slotWraps;
    control().slots[c.writeSlot].state = zel::kSlotFree;  // leave the ring free for the next row
    header().takeSlot = zel::kShmNoTakeSlot;
  }
}

// A text that would reach past block 3997 is placed at block 0.
TEST_F(QueueTest, DataWraps) {
  // Texts take whole blocks of 1024 bytes: 1025 bytes at block 0 use two, so the next block is 2.
  // The longest text needs ten. From 3988 it ends exactly at 3997, while from 3989 it would end at
  // 3998, so it goes to block 0.
  struct Case {
    int32_t nextBlock;
    size_t length;
    int32_t block, nextBlockAfter, dataWrapsAfter;
  } cases[] = {
      {0, 1025, 0, 2, 0},
      {3996, 1024, 3996, 3997, 0},
      {3997, 1024, 3997, 3998, 0},
      {3997, 2048, 0, 2, 1},
      {3998, 1, 0, 1, 1},
      {3998, 0, 3998, 3998, 0},  // an empty text takes no room
      {3988, zel::kQueueTextMax, 3988, 3998, 0},
      {3989, zel::kQueueTextMax, 0, 10, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    header().nextBlock = c.nextBlock;
    header().dataWraps = 0;
    // Each row has its own letter, so bytes left from an earlier row would show in the comparison.
    std::string text(c.length, static_cast<char>('a' + n++));
    // Read before the add, which moves writeSlot on.
    int32_t slot = header().writeSlot;
    ASSERT_EQ(addRequest(text, 2), 0);
    const zel::ShmSlot& s = control().slots[slot];
    EXPECT_EQ(s.dataBlock, c.block) << c.nextBlock << "/" << c.length;
    EXPECT_EQ(s.dataLength, static_cast<int32_t>(c.length));
    EXPECT_EQ(status()[zel::kStatNextBlock], c.nextBlockAfter) << c.nextBlock << "/" << c.length;
    EXPECT_EQ(status()[zel::kStatDataWraps], c.dataWrapsAfter) << c.nextBlock << "/" << c.length;
    Got g = take();
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.text, text);
    ASSERT_EQ(add("", zel::kAddReply, slot, 2), 0);  // answer it: its blocks are free again
    ASSERT_EQ(get(2, zel::kGetFetch).rc, 0);
  }
}

}  // namespace zt
