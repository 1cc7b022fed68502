// The Windows side of the object names: "Global\zel.<hash>.<key>.<name>".
// Global\ puts the objects of the service (session 0) and of its tools (an
// administrator's session) in one namespace; the security descriptor of
// every object admits only the service's account and the administrators
// (win_util.h).
#include "plat_names.h"

#include <aclapi.h>
#include <bcrypt.h>

#include <cerrno>
#include <string>

#include "names_scope.h"
#include "win_util.h"

namespace plat {
namespace {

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

}  // namespace

namespace names {

const char kKeySeparator[] = ".";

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

// A key file another account owns is never trusted.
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

// The last write of the key file.
std::string keyStamp(const std::string& keyPath) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(win::widen(keyPath).c_str(), GetFileExInfoStandard, &data)) return "";
  return std::to_string(data.ftLastWriteTime.dwHighDateTime) + ":" + std::to_string(data.ftLastWriteTime.dwLowDateTime);
}

std::string rootPart(const std::string& tag) { return "Global\\zel." + tag + "."; }

}  // namespace names

bool randomBytes(void* out, size_t size) {
  if (::BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    errno = EIO;
    return false;
  }
  return true;
}

}  // namespace plat
