#include "queue_fixture.h"

#include <cstring>
#include <vector>

#include "zel_objects.h"
#include "zel_shmcom.h"

namespace zt {

void QueueTest::SetUp() {
  home_ = std::make_unique<TempHome>();
  ASSERT_EQ(zelCreateShmSpace(), 0);
  ASSERT_TRUE(raw_.open(zel::kShmControlName, zel::kShmControlSize));
  ASSERT_TRUE(rawData_.open(zel::kShmDataName, zel::kShmDataSize));
}

Status QueueTest::status() {
  Status s;
  s.fill(-9);
  EXPECT_EQ(zelShmReadStatus(s.data()), 0);
  return s;
}

int32_t QueueTest::add(const std::string& text, int32_t kind, int32_t requestSlot, int32_t session, int32_t* waiting) {
  int32_t w = -9;
  int32_t rc = zelShmRecordAdd(text.data(), static_cast<int32_t>(text.size()), kind, requestSlot, session, &w);
  if (waiting != nullptr) *waiting = w;
  return rc;
}

Got QueueTest::get(int32_t key, int32_t kind) {
  Got g;
  // Exactly the documented size: ASan catches a write past it.
  std::vector<char> buf(zel::kQueueTextBufSize, 'x');
  char* text = buf.data();
  g.rc = zelShmRecordGet(key, kind, g.slot.data(), &g.length, &text, &g.session, &g.index, &g.waiting);
  if (g.rc == 0) {
    const void* end = std::memchr(buf.data(), 0, buf.size());
    EXPECT_NE(end, nullptr) << "text not terminated";
    g.text.assign(buf.data(), end ? static_cast<const char*>(end) - buf.data() : 0);
  } else {
    EXPECT_EQ(buf[0], 'x') << "buffer written on result " << g.rc;
  }
  return g;
}

std::string QueueTest::controlBytes() {
  return std::string(static_cast<const char*>(raw_.data()), zel::kShmControlSize);
}

}  // namespace zt
