/*
 * Turns status and slot words into decimal text and a payload's leading digits into a number,
 * without state between calls.
 */
#include "escort_reply.h"

#include <cstdio>

namespace zel::escort {

namespace {
constexpr long kSaturate = 1000000000L;
}

size_t formatStatusLine(const int32_t* status, char* out, size_t cap) {
  size_t len = 0;
  for (int i = 0; i < zel::kShmStatusWords; ++i) {
    const char* sep = i + 1 < zel::kShmStatusWords ? "," : "\n";
    int n = std::snprintf(out + len, cap - len, "%05d%s", static_cast<int>(status[i]), sep);
    // snprintf returns the length it wanted, so n equal to the space left already means a cut
    // text.
    if (n < 0 || static_cast<size_t>(n) >= cap - len) return 0;
    len += static_cast<size_t>(n);
  }
  return len;
}

size_t formatRecordNumbers(const int32_t* slot, char* out, size_t cap) {
  size_t len = 0;
  for (size_t i = 0; i < kRecordNumberCount; ++i) {
    int32_t v = i < zel::kShmSlotWords ? slot[i] : slot[zel::kSlotWordDataLength];
    int n = std::snprintf(out + len, cap - len, "%05d,", static_cast<int>(v));
    if (n < 0 || static_cast<size_t>(n) >= cap - len) return 0;
    len += static_cast<size_t>(n);
  }
  return len;
}

long parseSlotIndex(const char* payload) {
  long v = 0;
  for (const char* p = payload; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Checked after each digit, so v is below 1000000000 before every multiplication; "12ab" gives
    // 12.
    if (v >= kSaturate) return kSaturate;
  }
  return v;
}

}  // namespace zel::escort
