// Folders: made, listed, removed whole; the kind of a path. Links are
// reparse points (symbolic links, junctions), never followed when removing.
#include "plat_folder.h"

#include <cerrno>

#include "win_error.h"

#include <userenv.h>

namespace plat {

namespace {
bool isDotName(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == 0) || (name[0] == L'.' && name[1] == L'.' && name[2] == 0);
}
}  // namespace

bool makeFolder(const std::string& path, unsigned) {
  if (::CreateDirectoryW(win::widen(path).c_str(), nullptr)) return true;
  const DWORD e = ::GetLastError();
  if (e == ERROR_ALREADY_EXISTS && pathKind(path, Links::kFollow) == PathKind::kFolder) return true;
  win::setErrnoFrom(e);
  return false;
}

bool makeNewFolder(const std::string& path, unsigned) {
  return ::CreateDirectoryW(win::widen(path).c_str(), nullptr) ? true : win32::failWin32();
}

PathKind pathKind(const std::string& path, Links links) {
  const std::wstring w = win::widen(path);
  const DWORD attr = ::GetFileAttributesW(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) {
    win32::failWin32();
    return PathKind::kMissing;
  }
  if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (links == Links::kNoFollow) return PathKind::kLink;
    // Followed: what the link leads to.
    HANDLE h = ::CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return PathKind::kMissing;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!ok) return PathKind::kOther;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kFolder : PathKind::kFile;
  }
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::kFolder;
  if ((attr & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::kOther;
  return PathKind::kFile;
}

// No mode bits on Windows: a read-only file reads as 0444, anything else
// that exists as 0644 (folders 0755), so callers that refuse group or world
// writable files find none to refuse; the access list does that work here.
unsigned permissionBits(const std::string& path) {
  const DWORD attr = ::GetFileAttributesW(win::widen(path).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return 0;
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return 0755;
  return (attr & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
}

bool listFolder(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW(win::widen(path + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return win32::failWin32();
  do {
    if (!isDotName(entry.cFileName)) names.push_back(win::narrow(entry.cFileName));
  } while (::FindNextFileW(find, &entry));
  const DWORD e = ::GetLastError();
  ::FindClose(find);
  if (e == ERROR_NO_MORE_FILES) return true;
  win::setErrnoFrom(e);
  return false;
}

bool removeTree(const std::string& path) {
  const PathKind kind = pathKind(path, Links::kNoFollow);
  if (kind == PathKind::kMissing) return errno == ENOENT;
  const std::wstring w = win::widen(path);
  if (kind == PathKind::kLink) {
    // The link itself, never what it leads to.
    const DWORD attr = ::GetFileAttributesW(w.c_str());
    const bool ok = (attr & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(w.c_str()) : ::DeleteFileW(w.c_str());
    return ok ? true : win32::failWin32();
  }
  if (kind != PathKind::kFolder) {
    ::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    return ::DeleteFileW(w.c_str()) ? true : win32::failWin32();
  }
  std::vector<std::string> names;
  if (!listFolder(path, names)) return false;
  for (const std::string& name : names) {
    if (!removeTree(path + "\\" + name)) return false;
  }
  return ::RemoveDirectoryW(w.c_str()) ? true : win32::failWin32();
}

// The account's temporary folder lies in its profile, which only the
// account, the system and the administrators may enter.
bool makePrivateTempFolder(const std::string& prefix, std::string& out) {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return win32::failWin32();
  const std::string folder = win::narrow(base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = folder + prefix + "." + std::to_string(::GetCurrentProcessId()) + "." +
                             std::to_string(::GetTickCount64() % 1000000) + std::to_string(attempt);
    if (::CreateDirectoryW(win::widen(name).c_str(), nullptr)) {
      out = name;
      return true;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return win32::failWin32();
  }
  errno = EEXIST;
  return false;
}

std::string canonicalFolder(const std::string& path) {
  HANDLE h = ::CreateFileW(win::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  wchar_t buf[MAX_PATH + 8];
  DWORD n = ::GetFinalPathNameByHandleW(h, buf, MAX_PATH + 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ::CloseHandle(h);
  if (n == 0 || n >= MAX_PATH + 8) return {};
  std::wstring w(buf, n);
  if (w.rfind(L"\\\\?\\", 0) == 0) w.erase(0, 4);  // the \\?\ prefix of the answer
  return win::narrow(w);
}

// The account's profile folder (C:\Users\<name>).
std::string accountHomeFolder() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  wchar_t buf[MAX_PATH];
  DWORD n = MAX_PATH;
  const bool ok = ::GetUserProfileDirectoryW(token, buf, &n);
  ::CloseHandle(token);
  return ok ? win::narrow(buf) : "";
}

}  // namespace plat
