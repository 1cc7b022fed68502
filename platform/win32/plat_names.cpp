// Installation-scoped object names on Windows: "Global\zel." + 8 hex digits
// of the FNV-1a hash of the canonical installation root + "." + the object
// key (or "nokey") + "." + the system's name. Global\ puts the objects of
// the service (session 0) and of its tools (an administrator's session) in
// one namespace; the security descriptor of every object admits only the
// service's account and the administrators (win_util.h).
#include "plat_names.h"

#include <aclapi.h>
#include <bcrypt.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "plat_file.h"
#include "plat_path.h"
#include "win_util.h"
#include "zel_objects.h"

namespace plat {
namespace {

constexpr size_t kKeyHexLen = 2 * zel::kObjectKeyBytes;
constexpr char kUntrustedKey[] = "untrusted";
constexpr char kNoKey[] = "nokey";

uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// The final path of an existing folder (links resolved, the system's own
// spelling of each part, so "c:/zel" and "C:\Zel\" meet), else the full
// path without trailing separators.
std::string canonicalRoot(std::string_view root) {
  if (root.empty()) return {};
  const std::wstring in = win::widen(root);
  HANDLE h = ::CreateFileW(in.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::wstring out;
  if (h != INVALID_HANDLE_VALUE) {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = ::GetFinalPathNameByHandleW(h, buf, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(h);
    if (n > 0 && n < MAX_PATH * 2) {
      out.assign(buf, n);
      if (out.rfind(L"\\\\?\\", 0) == 0) out.erase(0, 4);
    }
  }
  if (out.empty()) {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = ::GetFullPathNameW(in.c_str(), MAX_PATH * 2, buf, nullptr);
    out = n > 0 && n < MAX_PATH * 2 ? std::wstring(buf, n) : in;
  }
  while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return win::narrow(out);
}

// Whether this process's account owns the file.
bool ownedByUs(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return false;
  bool ours = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD len = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    std::string buf(len, '\0');
    if (len != 0 && ::GetTokenInformation(token, TokenUser, buf.data(), len, &len))
      ours = ::EqualSid(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, owner) != FALSE;
    ::CloseHandle(token);
  }
  ::LocalFree(sd);
  return ours;
}

// The key, or "" without a key file. A key file another account owns is
// never trusted.
std::string readKey(const std::string& keyPath) {
  HANDLE h = ::CreateFileW(win::widen(keyPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? "" : kUntrustedKey;
  }
  char hex[kKeyHexLen + 1] = {};
  DWORD n = 0;
  const bool read = ::ReadFile(h, hex, kKeyHexLen, &n, nullptr) != FALSE;
  const bool ours = ownedByUs(h);
  ::CloseHandle(h);
  if (!read || !ours || n != kKeyHexLen) return kUntrustedKey;
  for (char c : std::string_view(hex, kKeyHexLen))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return kUntrustedKey;
  return std::string(hex, kKeyHexLen);
}

// The key file's last write, so a cached prefix notices a new key.
struct KeyStamp {
  bool exists = false;
  FILETIME written{};
  bool operator==(const KeyStamp& o) const {
    return exists == o.exists && written.dwLowDateTime == o.written.dwLowDateTime &&
           written.dwHighDateTime == o.written.dwHighDateTime;
  }
};

KeyStamp stampOf(const std::string& keyPath) {
  KeyStamp k;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExW(win::widen(keyPath).c_str(), GetFileExInfoStandard, &data)) {
    k.exists = true;
    k.written = data.ftLastWriteTime;
  }
  return k;
}

std::string tagOf(const std::string& canonical) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(fnv1a(canonical)));
  return hex;
}

std::string rootPart(const std::string& canonical) { return "Global\\zel." + tagOf(canonical) + "."; }

std::string prefixFor(const std::string& canonical, const std::string& key) {
  return rootPart(canonical) + (key.empty() ? kNoKey : key) + ".";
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
  static std::mutex mu;
  static std::string lastHome, lastCanonical, lastPrefix;
  static KeyStamp lastStamp;
  static bool cached = false;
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
  if (::BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    errno = EIO;
    return false;
  }
  return true;
}

bool renewObjectKey(std::string_view root) {
  unsigned char raw[zel::kObjectKeyBytes];
  if (!randomBytes(raw, sizeof raw)) return false;
  char hex[kKeyHexLen + 1];
  for (size_t i = 0; i < sizeof raw; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
  return replaceFileWhole(keyPathFor(canonicalRoot(root)), std::string_view(hex, kKeyHexLen), 0600);
}

}  // namespace plat
