// The escort's session payloads: a "D_RECORD" payload's slot index (any
// text, never an overflow, never negative) and the status and record texts
// it answers with, which always fit their buffers whatever the words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "escort_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  if (zel::escort::parseSlotIndex(payload.c_str()) < 0) __builtin_trap();

  int32_t words[zel::kShmStatusWords] = {};
  std::memcpy(words, data, std::min(size, sizeof words));
  char line[zel::escort::kStatusLineMax + 1];
  const size_t n = zel::escort::formatStatusLine(words, line, sizeof line);
  if (n >= sizeof line || line[n] != '\0' || line[n - 1] != '\n') __builtin_trap();
  char numbers[zel::escort::kRecordNumbersMax + 1];
  const size_t m = zel::escort::formatRecordNumbers(words, numbers, sizeof numbers);
  if (m >= sizeof numbers || numbers[m] != '\0') __builtin_trap();
  return 0;
}
