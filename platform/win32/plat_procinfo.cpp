// What the system tells about the programs of an installation, on Windows:
// the process list (Toolhelp32), image paths, the TCP listener table. The
// signals have Windows forms: stop and reopen set the named event that the
// process waits on (win::processSignalName), kill is TerminateProcess.
#include "plat_procinfo.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <winternl.h>

#include <cerrno>
#include <cstring>

#include "win_process_list.h"
#include "win_util.h"

namespace plat {
namespace {

std::string folderOf(const std::string& comparable) {
  size_t slash = comparable.rfind('\\');
  return slash == std::string::npos ? std::string() : comparable.substr(0, slash);
}

bool setSignalEvent(const char* what, int pid) {
  if (pid <= 0) {
    errno = EINVAL;
    return false;
  }
  HANDLE e = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, win::processSignalName(what, pid).c_str());
  if (e == nullptr) {
    errno = processAlive(pid) ? ENOSYS : ESRCH;  // alive but not listening: no such control there
    return false;
  }
  const bool ok = ::SetEvent(e) != FALSE;
  if (!ok) win::setErrnoFromLast();
  ::CloseHandle(e);
  return ok;
}

// Reads the environment block of another process from its process
// parameters (PEB -> RTL_USER_PROCESS_PARAMETERS -> Environment).
bool environmentBlock(int pid, std::wstring& out) {
  HANDLE p = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
  if (p == nullptr) return false;
  bool ok = false;
  PROCESS_BASIC_INFORMATION info{};
  ULONG len = 0;
  // Offsets of the 64-bit layouts: PEB.ProcessParameters, Parameters.Environment.
  constexpr size_t kParametersAt = 0x20, kEnvironmentAt = 0x80;
  constexpr size_t kMaxBlock = 1 << 20;
  void* params = nullptr;
  void* env = nullptr;
  SIZE_T got = 0;
  if (::NtQueryInformationProcess(p, ProcessBasicInformation, &info, sizeof info, &len) == 0 &&
      ::ReadProcessMemory(p, static_cast<char*>(static_cast<void*>(info.PebBaseAddress)) + kParametersAt, &params,
                          sizeof params, &got) &&
      ::ReadProcessMemory(p, static_cast<char*>(params) + kEnvironmentAt, &env, sizeof env, &got) && env != nullptr) {
    // Page by page until the block's end (two zero characters).
    std::wstring block;
    auto* at = static_cast<char*>(env);
    while (block.size() * sizeof(wchar_t) < kMaxBlock) {
      const size_t toPage = 4096 - (reinterpret_cast<uintptr_t>(at) & 4095);
      std::wstring piece(toPage / sizeof(wchar_t), L'\0');
      if (!::ReadProcessMemory(p, at, piece.data(), piece.size() * sizeof(wchar_t), &got) || got == 0) break;
      block += piece.substr(0, got / sizeof(wchar_t));
      at += got;
      size_t end = block.find(std::wstring(L"\0\0", 2));
      if (end != std::wstring::npos) {
        block.resize(end + 1);
        out = std::move(block);
        ok = true;
        break;
      }
    }
  }
  ::CloseHandle(p);
  return ok;
}

}  // namespace

std::vector<int> processesOfProgram(const std::string& programPath) {
  const std::string want = win::comparablePath(programPath);
  std::vector<int> out;
  for (const win::ProcessEntry& e : win::processList()) {
    std::string path;
    if (e.pid != 0 && win::imagePath(e.pid, path) && win::comparablePath(path) == want) out.push_back(e.pid);
  }
  return out;
}

std::vector<int> processesInFolder(const std::string& folder) {
  std::string want = win::comparablePath(canonicalPath(folder));
  while (!want.empty() && want.back() == '\\') want.pop_back();
  std::vector<int> out;
  for (const win::ProcessEntry& e : win::processList()) {
    std::string path;
    if (e.pid != 0 && win::imagePath(e.pid, path) && folderOf(win::comparablePath(path)) == want)
      out.push_back(e.pid);
  }
  return out;
}

bool processAlive(int pid) {
  if (pid <= 0) return false;
  HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (p == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, another account's
  DWORD code = 0;
  const bool alive = ::GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
  ::CloseHandle(p);
  return alive;
}

int currentPid() { return static_cast<int>(::GetCurrentProcessId()); }

bool processRuns(int pid, const std::string& programPath) {
  std::string path;
  return processAlive(pid) && win::imagePath(pid, path) &&
         win::comparablePath(path) == win::comparablePath(programPath);
}

std::string canonicalPath(const std::string& path) {
  const std::wstring in = win::widen(path);
  HANDLE h = ::CreateFileW(in.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  wchar_t buf[MAX_PATH * 2];
  if (h != INVALID_HANDLE_VALUE) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(h);
    if (n > 0 && n < MAX_PATH * 2) {
      std::wstring out(buf, n);
      if (out.rfind(L"\\\\?\\", 0) == 0) out.erase(0, 4);
      return win::narrow(out);
    }
  }
  DWORD n = ::GetFullPathNameW(in.c_str(), MAX_PATH * 2, buf, nullptr);
  return n > 0 && n < MAX_PATH * 2 ? win::narrow(std::wstring_view(buf, n)) : path;
}

bool loopbackListening(uint16_t port) {
  ULONG size = 0;
  ::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  std::string buf(size + 1024, '\0');
  size = static_cast<ULONG>(buf.size());
  if (::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
    return false;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (row.dwLocalAddr == htonl(INADDR_LOOPBACK) && ntohs(static_cast<u_short>(row.dwLocalPort)) == port) return true;
  }
  return false;
}

bool signalReopen(int pid) { return setSignalEvent("reopen", pid); }
bool signalStop(int pid) { return setSignalEvent("stop", pid); }

bool signalKill(int pid) {
  HANDLE p = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (p == nullptr) {
    errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EPERM : ESRCH;
    return false;
  }
  const bool ok = ::TerminateProcess(p, 128 + 9) != FALSE;
  if (!ok) win::setErrnoFromLast();
  ::CloseHandle(p);
  return ok;
}

std::string programName(int pid) {
  std::string path;
  if (!win::imagePath(pid, path)) {
    for (const win::ProcessEntry& e : win::processList())
      if (e.pid == pid) path = e.exeName;
  }
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 4 && ::CompareStringOrdinal(win::widen(name.substr(name.size() - 4)).c_str(), 4, L".exe", 4, TRUE) ==
                             CSTR_EQUAL)
    name.resize(name.size() - 4);
  return name;
}

bool processEnvironment(int pid, std::string_view name, std::string& value) {
  std::wstring block;
  if (!environmentBlock(pid, block)) return false;
  const std::wstring want = win::widen(name);
  for (size_t at = 0; at < block.size();) {
    size_t end = block.find(L'\0', at);
    if (end == std::wstring::npos) end = block.size();
    std::wstring_view entry(block.data() + at, end - at);
    if (entry.size() > want.size() && entry[want.size()] == L'=' &&
        ::CompareStringOrdinal(entry.data(), static_cast<int>(want.size()), want.data(),
                               static_cast<int>(want.size()), TRUE) == CSTR_EQUAL) {
      value = win::narrow(entry.substr(want.size() + 1));
      return true;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace plat
