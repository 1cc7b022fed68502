#include <cstring>
#include <string>

#include "queue_fixture.h"
#include "zel_objects.h"

namespace {

int32_t wordAt(const std::string& bytes, size_t offset) {
  int32_t w;
  std::memcpy(&w, bytes.data() + offset, sizeof w);
  return w;
}

}  // namespace

namespace zt {

TEST_F(QueueTest, FreshControlArea) {
  const Status fresh = {0, 0, 0, 0, 0, 800, 0, 0, 180, 0, 0, 0, 0, 0};
  EXPECT_EQ(status(), fresh);
  std::string bytes = controlBytes();
  EXPECT_EQ(wordAt(bytes, 56), 0);  // reserved
  EXPECT_EQ(wordAt(bytes, 60), 0);
  EXPECT_EQ(bytes.substr(64), std::string(zel::kShmControlSize - 64, '\0')) << "all slots zero";
}

TEST_F(QueueTest, AreaSizes) {
  plat::SharedMemory m;
  EXPECT_TRUE(m.open(zel::kShmControlName, 12800));
  EXPECT_FALSE(m.open(zel::kShmControlName, 12801));
  EXPECT_TRUE(m.open(zel::kShmDataName, 4096000));
  EXPECT_FALSE(m.open(zel::kShmDataName, 4096001));
}

// Slot i is row i + 2: byte offset (i + 2) * 32; slot 397 is the last row.
TEST_F(QueueTest, SlotRowsByteForByte) {
  struct Case {
    int32_t slot;
    size_t offset;
    int32_t block;
  } cases[] = {{0, 64, 7}, {1, 96, 20}, {397, 12768, 3000}};
  for (const Case& c : cases) {
    header().writeSlot = c.slot;
    header().nextBlock = c.block;
    ASSERT_EQ(addRequest("hello", 42), 0) << c.slot;
    std::string bytes = controlBytes();
    EXPECT_NE(wordAt(bytes, c.offset + 0), 0) << "requestTime";
    EXPECT_EQ(wordAt(bytes, c.offset + 4), 0) << "replyTime";
    EXPECT_EQ(wordAt(bytes, c.offset + 12), c.block) << "dataBlock";
    EXPECT_EQ(wordAt(bytes, c.offset + 16), 5) << "dataLength";
    EXPECT_EQ(wordAt(bytes, c.offset + 24), 1) << "state";
    EXPECT_EQ(wordAt(bytes, c.offset + 28), 42) << "session";
    EXPECT_EQ(std::memcmp(dataArea() + c.block * 1024, "hello", 5), 0) << "text at block * 1024";
  }
  EXPECT_EQ(controlBytes().size(), 12768u + 32u);
}

TEST_F(QueueTest, BlocksPerText) {
  struct Case {
    size_t length;
    int32_t blocks;
  } cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {zel::kQueueTextMax, 10}};
  for (const Case& c : cases) {
    int32_t before = status()[zel::kStatNextBlock];
    ASSERT_EQ(addRequest(std::string(c.length, 'b'), 1), 0) << c.length;
    EXPECT_EQ(status()[zel::kStatNextBlock] - before, c.blocks) << c.length;
  }
}

}  // namespace zt
