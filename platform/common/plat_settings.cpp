// The installation root and the numeric settings, from the environment.
#include <cstdlib>
#include <utility>

#include "plat_path.h"
#include "zel_limits.h"

namespace plat {

RootSetting installRootSetting(std::string& value) {
  const char* v = std::getenv(zel::kHomeEnv);
  value = v != nullptr ? v : "";
  if (v == nullptr) return RootSetting::kUnset;
  if (value.empty()) return RootSetting::kEmpty;
  if (value.size() > zel::kHomePathMax) return RootSetting::kTooLong;
  return RootSetting::kUsable;
}

std::string_view installRootView() {
  const char* v = std::getenv(zel::kHomeEnv);
  return v != nullptr ? std::string_view(v) : std::string_view();
}

bool installRoot(std::string& out) {
  std::string value;
  if (installRootSetting(value) != RootSetting::kUsable) return false;
  out = std::move(value);
  return true;
}

int readDeadlineMs() { return numberSetting(zel::kReadDeadlineEnv, 1, 3600000, zel::kReadDeadlineMsDefault); }

int numberSetting(const char* name, int min, int max, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < min || n > max) return fallback;
  return static_cast<int>(n);
}

void setSetting(const char* name, const char* value) { setEnvironment(name, value); }

}  // namespace plat
