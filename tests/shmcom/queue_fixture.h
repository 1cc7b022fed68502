// A fresh queue per test: its own installation root, areas created through
// zelCreateShmSpace, and a raw mapping of the control area for setting and
// checking words directly.
#ifndef ZEL_TESTS_SHMCOM_QUEUE_FIXTURE_H
#define ZEL_TESTS_SHMCOM_QUEUE_FIXTURE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "plat_shm.h"
#include "test_support.h"
#include "zel_shm.h"

namespace zt {

using Status = std::array<int32_t, zel::kShmStatusWords>;

struct Got {
  int32_t rc = -9;
  std::array<int32_t, zel::kShmSlotWords> slot{};
  int32_t length = -9;
  std::string text;  // up to the terminator
  int32_t session = -9;
  int32_t index = -9;
  int32_t waiting = -9;
};

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override;

  Status status();
  // Adds with zelShmRecordAdd; `waiting` gets its output (-9 when untouched).
  int32_t add(const std::string& text, int32_t kind, int32_t requestSlot, int32_t session, int32_t* waiting = nullptr);
  int32_t addRequest(const std::string& text, int32_t session) { return add(text, zel::kAddRequest, 0, session); }
  // zelShmRecordGet into a buffer of exactly kQueueTextBufSize bytes.
  Got get(int32_t key, int32_t kind);
  Got take() { return get(0, zel::kGetTake); }

  zel::ShmControl& control() { return *static_cast<zel::ShmControl*>(raw_.data()); }
  zel::ShmHeader& header() { return control().header; }
  const unsigned char* dataArea() { return static_cast<const unsigned char*>(rawData_.data()); }
  std::string controlBytes();

  std::unique_ptr<TempHome> home_;
  plat::SharedMemory raw_;
  plat::SharedMemory rawData_;
};

}  // namespace zt

#endif
