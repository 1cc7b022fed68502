#include "plat_time.h"

#include "win_error.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace plat {

namespace {
// Sunday is 0. Compiled with -fexec-charset=CP932: each is two bytes.
const char* const kWeekday[7] = {"日", "月", "火", "水", "木", "金", "土"};
}  // namespace

void sjisTimeStampAt(int64_t unixTime, char (&out)[zel::kTimeStampLen + 1]) {
  const __time64_t t = static_cast<__time64_t>(unixTime);
  struct tm tmv;
  if (_localtime64_s(&tmv, &t) != 0) std::memset(&tmv, 0, sizeof tmv);
  // Year is clamped to 4 digits so the stamp always has its fixed width.
  int year = tmv.tm_year + 1900;
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d年%02d月%02d日(%s) %02d時%02d分%02d秒", year, tmv.tm_mon + 1, tmv.tm_mday,
                kWeekday[tmv.tm_wday % 7], tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  std::memcpy(out, buf, zel::kTimeStampLen);
  out[zel::kTimeStampLen] = '\0';
}

void sjisTimeStamp(char (&out)[zel::kTimeStampLen + 1]) { sjisTimeStampAt(_time64(nullptr), out); }

int32_t unixTime32() { return static_cast<int32_t>(static_cast<uint32_t>(_time64(nullptr))); }

int64_t monotonicMs() { return static_cast<int64_t>(::GetTickCount64()); }

void sleepMs(int ms) {
  if (ms > 0) ::Sleep(static_cast<DWORD>(ms));
}

}  // namespace plat
