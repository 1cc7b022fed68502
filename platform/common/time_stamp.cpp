#include "time_stamp.h"

#include <cstdio>
#include <cstring>

namespace plat {

namespace {
// Sunday is 0. Compiled with -fexec-charset=CP932: each is two bytes.
const char* const kWeekday[7] = {"日", "月", "火", "水", "木", "金", "土"};
}  // namespace

void formatTimeStamp(const struct tm& local, char (&out)[zel::kTimeStampLen + 1]) {
  // Year is clamped to 4 digits so the stamp always has its fixed width.
  int year = local.tm_year + 1900;
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d年%02d月%02d日(%s) %02d時%02d分%02d秒", year, local.tm_mon + 1, local.tm_mday,
                kWeekday[local.tm_wday % 7], local.tm_hour, local.tm_min, local.tm_sec);
  std::memcpy(out, buf, zel::kTimeStampLen);
  out[zel::kTimeStampLen] = '\0';
}

}  // namespace plat
