// Clocks, pauses and the Shift_JIS time stamp of log lines.
#ifndef ZEL_PLATFORM_PLAT_TIME_H
#define ZEL_PLATFORM_PLAT_TIME_H

#include <cstdint>

#include "zel_limits.h"

namespace plat {

// Local time now as "YYYY年MM月DD日(曜) HH時MM分SS秒" in Shift_JIS: exactly
// 31 bytes and a terminator.
void sjisTimeStamp(char (&out)[zel::kTimeStampLen + 1]);
// Same, for a given Unix time (tests use fixed times).
void sjisTimeStampAt(int64_t unixTime, char (&out)[zel::kTimeStampLen + 1]);

// Seconds since 1970-01-01 UTC, low 32 bits.
int32_t unixTime32();

// Milliseconds of a monotonic clock, for time-outs.
int64_t monotonicMs();

void sleepMs(int ms);

}  // namespace plat

#endif
