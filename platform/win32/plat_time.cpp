#include "plat_time.h"

#include "time_stamp.h"

#include "win_error.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace plat {


void sjisTimeStampAt(int64_t unixTime, char (&out)[zel::kTimeStampLen + 1]) {
  const __time64_t t = static_cast<__time64_t>(unixTime);
  struct tm tmv;
  if (_localtime64_s(&tmv, &t) != 0) std::memset(&tmv, 0, sizeof tmv);
  formatTimeStamp(tmv, out);
}

void sjisTimeStamp(char (&out)[zel::kTimeStampLen + 1]) { sjisTimeStampAt(_time64(nullptr), out); }

int32_t unixTime32() { return static_cast<int32_t>(static_cast<uint32_t>(_time64(nullptr))); }

int64_t monotonicMs() { return static_cast<int64_t>(::GetTickCount64()); }

void sleepMs(int ms) {
  if (ms > 0) ::Sleep(static_cast<DWORD>(ms));
}

}  // namespace plat
