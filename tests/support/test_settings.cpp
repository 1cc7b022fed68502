// The build's folders and the time scale of the tests.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_support.h"

namespace zt {

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::string binDir() { return envOr("ZEL_BIN_DIR", "."); }
std::string sourceDir() { return envOr("ZEL_SOURCE_DIR", "."); }
std::string buildDir() { return envOr("ZEL_BUILD_DIR", "."); }

int scaled(int ms) {
  int scale = std::atoi(envOr("ZEL_TIME_SCALE", "1").c_str());
  return ms * (scale > 0 ? scale : 1);
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
  // Real time: a slow pred (a program run) must not stretch the limit.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled(timeoutMs));
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zt
