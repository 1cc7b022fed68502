// The answers of the session commands: reply headers, the status line and
// the numbers of a record text.
#ifndef ZEL_SERVERS_ESCORT_ESCORT_REPLY_H
#define ZEL_SERVERS_ESCORT_ESCORT_REPLY_H

#include <cstddef>
#include <cstdint>

#include "zel_shm.h"

namespace zel::escort {

// "%05d," of a 32-bit word takes at most 12 characters ("-2147483648,").
constexpr size_t kNumberFieldMax = 12;
// Status line: 14 fields, 13 commas, "\n".
constexpr size_t kStatusLineMax = zel::kShmStatusWords * kNumberFieldMax + 1;
// Record text numbers: the 8 slot words and dataLength, each with ",".
constexpr size_t kRecordNumberCount = zel::kShmSlotWords + 1;
constexpr size_t kRecordNumbersMax = kRecordNumberCount * kNumberFieldMax;

// "%05d,...,%05d\n" of the 14 status words into out (cap bytes, a terminator
// included); returns the length without terminator.
[[nodiscard]] size_t formatStatusLine(const int32_t* status, char* out, size_t cap);

// "%05d," for each slot word, then "%05d," for dataLength once more.
[[nodiscard]] size_t formatRecordNumbers(const int32_t* slot, char* out, size_t cap);

// The slot index of a "D_RECORD" payload: the value of its leading digits,
// 0 when it does not begin with a digit. Saturates instead of overflowing, so
// a long run of digits still reads as out of range.
[[nodiscard]] long parseSlotIndex(const char* payload);

}  // namespace zel::escort

#endif
