// The server process check on Windows: the image path of a process (or,
// where it cannot be read, the program file name the process list shows)
// ends in "zelServer" or "zelServer.exe". Paths on Windows ignore case, so
// the comparison does too.
#include "plat_proccheck.h"

#include <cstdlib>
#include <string>

#include "plat_path.h"
#include "win_process_list.h"
#include "win_util.h"

namespace plat {
namespace {

bool endsWithNoCase(std::string_view s, std::string_view end) {
  if (s.size() < end.size()) return false;
  const std::wstring a = win::widen(s.substr(s.size() - end.size()));
  const std::wstring b = win::widen(end);
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool processIsServer(int pid, const std::string& exeName) {
  std::string path;
  if (win::imagePath(pid, path)) return isServerProcessPath(path);
  return isServerProcessPath(exeName);
}

}  // namespace

bool isServerProcessPath(std::string_view path) {
  const std::string name(zel::kServiceName);
  return endsWithNoCase(path, name) || endsWithNoCase(path, name + ".exe");
}

namespace {

// The pid the service's pid file names, or 0.
int pidFromFile(std::string_view root) {
  const std::string path = homePath(root, zel::kServerPidFile);
  HANDLE h = ::CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  char text[24];
  DWORD n = 0;
  const bool read = ::ReadFile(h, text, sizeof text - 1, &n, nullptr) != FALSE;
  ::CloseHandle(h);
  if (!read || n == 0) return 0;
  // Decimal digits, then at most a line end: anything else is no pid file.
  size_t digits = 0;
  while (digits < n && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 10 || text[0] == '0') return 0;
  for (size_t i = digits; i < n; ++i)
    if (text[i] != '\n' && text[i] != '\r') return 0;
  text[digits] = '\0';
  const long long pid = std::strtoll(text, nullptr, 10);
  if (pid <= 0 || pid > 0x7fffffffLL) return 0;
  return static_cast<int>(pid);
}

bool pidIsServer(int pid) {
  std::string image;
  return win::imagePath(pid, image) && isServerProcessPath(image);
}

// A running zelServer's pid (the pid file's first), or 0.
int runningServerPid() {
  std::string root;
  if (installRoot(root)) {
    const int pid = pidFromFile(root);
    if (pid != 0 && pidIsServer(pid)) return pid;
  }
  for (const win::ProcessEntry& e : win::processList())
    if (e.pid != 0 && processIsServer(e.pid, e.exeName)) return e.pid;
  return 0;
}

bool handleEnded(HANDLE process) { return ::WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

}  // namespace

bool serverProcessByPidFile(std::string_view root) {
  const int pid = pidFromFile(root);
  return pid != 0 && pidIsServer(pid);
}

bool serverProcessRunning() { return runningServerPid() != 0; }

ServerWatch::~ServerWatch() { forget(); }

void ServerWatch::forget() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

bool ServerWatch::running() {
  if (handle_ != -1) {
    if (!handleEnded(reinterpret_cast<HANDLE>(handle_))) return true;
    forget();
  }
  const int pid = runningServerPid();
  if (pid == 0) return false;
  // The handle first, then the process checked once more: the process the
  // handle holds is the one found to be zelServer, not a later one that
  // took its id.
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  if (pidIsServer(pid) && !handleEnded(h)) {
    handle_ = reinterpret_cast<intptr_t>(h);
  } else {
    ::CloseHandle(h);
  }
  return true;
}

}  // namespace plat
