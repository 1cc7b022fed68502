#include "win_util.h"

#include <sddl.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "plat_names.h"

namespace plat::win {

namespace {

std::wstring widenFrom(UINT codePage, std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace

std::wstring widen(std::string_view s) { return widenFrom(CP_ACP, s); }

std::wstring widenSjis(std::string_view s) { return widenFrom(932, s); }

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = ::WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

int setErrnoFrom(DWORD error) {
  int e;
  switch (error) {
    case ERROR_SUCCESS: e = 0; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: e = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: e = EACCES; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: e = EEXIST; break;
    case ERROR_PIPE_BUSY: e = EADDRINUSE; break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: e = EPIPE; break;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_SEM_TIMEOUT: e = ETIMEDOUT; break;
    case ERROR_TOO_MANY_POSTS: e = EOVERFLOW; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: e = ENOMEM; break;
    case ERROR_INVALID_HANDLE: e = EBADF; break;
    case ERROR_BAD_EXE_FORMAT: e = ENOEXEC; break;
    case ERROR_FILENAME_EXCED_RANGE: e = ENAMETOOLONG; break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED: e = ENOSYS; break;
    case ERROR_OPERATION_ABORTED: e = EINTR; break;
    default: e = EINVAL; break;
  }
  errno = e;
  return e;
}

ObjectSecurity::ObjectSecurity(std::wstring_view extraSddl) {
  // Owner (this account), administrators and the system account: the
  // service creates the objects, its tools run as administrators.
  std::wstring user = currentUserSid();
  if (user.empty()) return;
  std::wstring sddl = L"D:P(A;;GA;;;" + user + L")(A;;GA;;;BA)(A;;GA;;;SY)" + std::wstring(extraSddl);
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr)) return;
  sa_.nLength = sizeof sa_;
  sa_.lpSecurityDescriptor = sd_;
  sa_.bInheritHandle = FALSE;
  ok_ = true;
}

ObjectSecurity::~ObjectSecurity() {
  if (sd_ != nullptr) ::LocalFree(sd_);
}

std::wstring processSignalName(std::string_view what, int pid) {
  return L"Global\\zel." + widen(what) + L"." + std::to_wstring(pid);
}

std::wstring pipeNameFor(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  return L"\\\\.\\pipe\\zel." + widen(installationTag(folder)) + L"." + widen(file);
}

std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD len = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  std::vector<unsigned char> buf(len);
  std::wstring out;
  if (len != 0 && ::GetTokenInformation(token, TokenUser, buf.data(), len, &len)) {
    LPWSTR text = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      out = text;
      ::LocalFree(text);
    }
  }
  ::CloseHandle(token);
  return out;
}

}  // namespace plat::win

#include <winsock2.h>

namespace plat::win {

bool processIsOurAccount(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  bool ours = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(process, TOKEN_QUERY, &token)) {
    DWORD len = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    std::vector<unsigned char> buf(len);
    LPWSTR text = nullptr;
    if (len != 0 && ::GetTokenInformation(token, TokenUser, buf.data(), len, &len) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      ours = currentUserSid() == text;
      ::LocalFree(text);
    }
    ::CloseHandle(token);
  }
  ::CloseHandle(process);
  return ours;
}

bool ensureWinsock() {
  static const bool ok = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

}  // namespace plat::win
