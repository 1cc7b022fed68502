// Installation-scoped object names: "/zel." + 8 hex digits of the FNV-1a
// hash of the canonical installation root + "." + the system's name.
#include "plat_names.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string canonicalRoot(std::string_view root) {
  std::string in(root);
  char buf[PATH_MAX];
  if (!in.empty() && ::realpath(in.c_str(), buf) != nullptr) return buf;
  // A root that does not exist (yet) still gets a stable namespace.
  while (in.size() > 1 && in.back() == '/') in.pop_back();
  return in;
}

std::string prefixFor(std::string_view root) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(fnv1a(canonicalRoot(root))));
  return std::string("/zel.") + hex + ".";
}

}  // namespace

std::string scopedNameFor(std::string_view root, std::string_view name) {
  return prefixFor(root) + std::string(name);
}

std::string scopedName(std::string_view name) {
  // realpath costs a few system calls; every queue operation forms two names.
  static std::mutex mu;
  static std::string lastHome;
  static std::string lastPrefix;
  static bool cached = false;
  const char* env = std::getenv("ZEL_HOME");
  std::string home = env != nullptr ? env : "";
  std::lock_guard<std::mutex> lock(mu);
  if (!cached || home != lastHome) {
    lastHome = home;
    lastPrefix = prefixFor(home);
    cached = true;
  }
  return lastPrefix + std::string(name);
}

}  // namespace plat
