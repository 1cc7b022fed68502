// Installation-scoped object names: "/zel." + 8 hex digits of the FNV-1a
// hash of the canonical installation root + "." + the object key (or
// "nokey") + "/" + the system's name. The part before the slash is the
// folder of one start's objects (plat_shm.cpp).
#include "plat_names.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "plat_fd.h"
#include "plat_file.h"
#include "plat_path.h"
#include "zel_objects.h"

namespace plat {
namespace {

constexpr size_t kKeyHexLen = 2 * zel::kObjectKeyBytes;
// Stands in for a key file that is not ours: names nobody creates.
constexpr char kUntrustedKey[] = "untrusted";
// The namespace of a root without a key file (tests, tools).
constexpr char kNoKey[] = "nokey";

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

// Identity of the key file, so a cached prefix notices a new key.
struct KeyStamp {
  bool exists = false;
  ino_t ino = 0;
  timespec mtime{};
  bool operator==(const KeyStamp& o) const {
    return exists == o.exists && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

KeyStamp stampOf(const std::string& keyPath) {
  KeyStamp k;
  struct stat st;
  if (::stat(keyPath.c_str(), &st) == 0) {
    k.exists = true;
    k.ino = st.st_ino;
    k.mtime = st.st_mtim;
  }
  return k;
}

// The key, or "" without a key file. A key file that another account owns
// or could read or change is never trusted.
std::string readKey(const std::string& keyPath) {
  Fd f(::open(keyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!f.valid()) return errno == ENOENT ? "" : kUntrustedKey;
  struct stat st;
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return kUntrustedKey;
  char hex[kKeyHexLen + 1] = {};
  ssize_t n = ::read(f.get(), hex, kKeyHexLen);
  if (n != static_cast<ssize_t>(kKeyHexLen)) return kUntrustedKey;
  for (char c : std::string_view(hex, kKeyHexLen))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return kUntrustedKey;
  return std::string(hex, kKeyHexLen);
}

std::string tagOf(const std::string& canonical) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(fnv1a(canonical)));
  return hex;
}

std::string rootPart(const std::string& canonical) { return "/zel." + tagOf(canonical) + "."; }

std::string prefixFor(const std::string& canonical, const std::string& key) {
  return rootPart(canonical) + (key.empty() ? kNoKey : key) + "/";
}

std::string keyPathFor(const std::string& canonical) { return homePath(canonical, zel::kObjectKeyRel); }

}  // namespace

std::string rootPrefixFor(std::string_view root) { return rootPart(canonicalRoot(root)); }

std::string installationTag(std::string_view root) { return tagOf(canonicalRoot(root)); }

std::string scopedNameFor(std::string_view root, std::string_view name) {
  std::string canonical = canonicalRoot(root);
  std::string key = canonical.empty() ? "" : readKey(keyPathFor(canonical));
  return prefixFor(canonical, key) + std::string(name);
}

std::string scopedName(std::string_view name) {
  // realpath and the key cost a few system calls; a stat of the key file
  // is enough to know the cached prefix still holds.
  static std::mutex mu;
  static std::string lastHome, lastCanonical, lastPrefix;
  static KeyStamp lastStamp;
  static bool cached = false;
  // The root as set, whatever its length: names follow it even where the
  // programs would refuse it.
  std::string home;
  (void)installRootSetting(home);
  std::lock_guard<std::mutex> lock(mu);
  if (!cached || home != lastHome) {
    lastHome = home;
    lastCanonical = canonicalRoot(home);
    cached = false;
  }
  KeyStamp stamp = lastCanonical.empty() ? KeyStamp{} : stampOf(keyPathFor(lastCanonical));
  if (!cached || !(stamp == lastStamp)) {
    lastStamp = stamp;
    lastPrefix = prefixFor(lastCanonical, stamp.exists ? readKey(keyPathFor(lastCanonical)) : "");
    cached = true;
  }
  return lastPrefix + std::string(name);
}

bool randomBytes(void* out, size_t size) {
  auto* raw = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(raw + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

bool renewObjectKey(std::string_view root) {
  unsigned char raw[zel::kObjectKeyBytes];
  if (!randomBytes(raw, sizeof raw)) return false;
  char hex[kKeyHexLen + 1];
  for (size_t i = 0; i < sizeof raw; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);

  // Replaced whole: a reader sees the old key or the new one.
  return replaceFileWhole(keyPathFor(canonicalRoot(root)), std::string_view(hex, kKeyHexLen), 0600);
}

}  // namespace plat
