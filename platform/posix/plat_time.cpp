#include "plat_time.h"

#include "time_stamp.h"

#include <cstdio>
#include <ctime>
#include <cstring>
#include <cerrno>

namespace plat {


void sjisTimeStampAt(int64_t unixTime, char (&out)[zel::kTimeStampLen + 1]) {
  time_t t = static_cast<time_t>(unixTime);
  struct tm tmv;
  if (localtime_r(&t, &tmv) == nullptr) std::memset(&tmv, 0, sizeof tmv);
  formatTimeStamp(tmv, out);
}

void sjisTimeStamp(char (&out)[zel::kTimeStampLen + 1]) { sjisTimeStampAt(time(nullptr), out); }

int32_t unixTime32() { return static_cast<int32_t>(static_cast<uint32_t>(time(nullptr))); }

int64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec ts {
    ms / 1000, (ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace plat
