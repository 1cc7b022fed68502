#include "win_process_list.h"

#include "win_util.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cctype>

namespace plat::win {

std::vector<ProcessEntry> processList() {
  std::vector<ProcessEntry> out;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e))
    out.push_back(ProcessEntry{static_cast<int>(e.th32ProcessID), narrow(e.szExeFile)});
  ::CloseHandle(snap);
  return out;
}

bool imagePath(int pid, std::string& out) {
  HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (p == nullptr) return false;
  wchar_t buf[MAX_PATH * 2];
  DWORD n = MAX_PATH * 2;
  const bool ok = ::QueryFullProcessImageNameW(p, 0, buf, &n) != FALSE;
  ::CloseHandle(p);
  if (ok) out = narrow(std::wstring_view(buf, n));
  return ok;
}

std::string comparablePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0) path.resize(path.size() - 4);
  return path;
}

}  // namespace plat::win
