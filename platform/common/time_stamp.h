// The log's time stamp from a broken-down local time, for plat_time on
// every system (each finds the local time its own way). Internal to the
// platform layer.
#ifndef ZEL_PLATFORM_COMMON_TIME_STAMP_H
#define ZEL_PLATFORM_COMMON_TIME_STAMP_H

#include <ctime>

#include "zel_limits.h"

namespace plat {

void formatTimeStamp(const struct tm& local, char (&out)[zel::kTimeStampLen + 1]);

}  // namespace plat

#endif
