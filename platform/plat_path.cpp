#include "plat_path.h"

#include <cstdlib>
#include <cstring>

#include "zel_limits.h"

namespace plat {

bool installRoot(std::string& out) {
  const char* v = std::getenv("ZEL_HOME");
  // An empty root would put the files at "/log/..."; a longer one than the
  // components' path buffers take is refused rather than cut.
  if (v == nullptr || v[0] == '\0' || std::strlen(v) > zel::kHomePathMax) return false;
  out = v;
  return true;
}

std::string homePath(std::string_view root, std::string_view rel) {
  std::string p;
  p.reserve(root.size() + 1 + rel.size());
  p.append(root).append("/").append(rel);
  return p;
}

bool homePath(char* out, size_t cap, std::string_view root, std::string_view rel) {
  // Length without the terminator: "/a" and "log" give 6, so cap must be at least 7. Checked
  // before the first write.
  size_t len = root.size() + 1 + rel.size();
  if (len + 1 > cap) return false;
  std::memcpy(out, root.data(), root.size());
  out[root.size()] = '/';
  std::memcpy(out + root.size() + 1, rel.data(), rel.size());
  out[len] = '\0';
  return true;
}

int readDeadlineMs() { return settingMs(zel::kReadDeadlineEnv, 1, 3600000, zel::kReadDeadlineMsDefault); }

int settingMs(const char* name, int minMs, int maxMs, int fallbackMs) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallbackMs;
  char* end = nullptr;
  long ms = std::strtol(v, &end, 10);
  if (*end != '\0' || ms < minMs || ms > maxMs) return fallbackMs;
  return static_cast<int>(ms);
}

}  // namespace plat
