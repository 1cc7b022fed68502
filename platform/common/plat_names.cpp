// Installation-scoped object names: the system's root part (its namespace
// and 8 hex digits of the FNV-1a hash of the canonical installation root),
// the object key (or "nokey"), the system's separator, the system's name.
#include "plat_names.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "names_scope.h"
#include "plat_file.h"
#include "plat_path.h"

namespace plat {
namespace {

using names::kKeyHexLen;

uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string tagOf(const std::string& canonical) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(fnv1a(canonical)));
  return hex;
}

std::string prefixFor(const std::string& canonical, const std::string& key) {
  return names::rootPart(tagOf(canonical)) + (key.empty() ? names::kNoKey : key) + names::kKeySeparator;
}

std::string keyPathFor(const std::string& canonical) { return homePath(canonical, zel::kObjectKeyRel); }

}  // namespace

std::string rootPrefixFor(std::string_view root) { return names::rootPart(tagOf(names::canonicalRoot(root))); }

std::string installationTag(std::string_view root) { return tagOf(names::canonicalRoot(root)); }

std::string scopedNameFor(std::string_view root, std::string_view name) {
  std::string canonical = names::canonicalRoot(root);
  std::string key = canonical.empty() ? "" : names::readKey(keyPathFor(canonical));
  return prefixFor(canonical, key) + std::string(name);
}

std::string scopedName(std::string_view name) {
  // Resolving the root and reading the key cost a few system calls; a look
  // at the key file's stamp is enough to know the cached prefix still holds.
  static std::mutex mu;
  static std::string lastHome, lastCanonical, lastPrefix, lastStamp;
  static bool cached = false;
  // The root as set, whatever its length: names follow it even where the
  // programs would refuse it.
  std::string home;
  (void)installRootSetting(home);
  std::lock_guard<std::mutex> lock(mu);
  if (!cached || home != lastHome) {
    lastHome = home;
    lastCanonical = names::canonicalRoot(home);
    cached = false;
  }
  std::string stamp = lastCanonical.empty() ? "" : names::keyStamp(keyPathFor(lastCanonical));
  if (!cached || stamp != lastStamp) {
    lastPrefix = prefixFor(lastCanonical, stamp.empty() ? "" : names::readKey(keyPathFor(lastCanonical)));
    lastStamp = std::move(stamp);
    cached = true;
  }
  return lastPrefix + std::string(name);
}

bool renewObjectKey(std::string_view root) {
  unsigned char raw[zel::kObjectKeyBytes];
  if (!randomBytes(raw, sizeof raw)) return false;
  char hex[kKeyHexLen + 1];
  for (size_t i = 0; i < sizeof raw; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
  // Replaced whole: a reader sees the old key or the new one.
  return replaceFileWhole(keyPathFor(names::canonicalRoot(root)), std::string_view(hex, kKeyHexLen), 0600);
}

}  // namespace plat
