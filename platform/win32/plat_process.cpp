// Starting programs on Windows: CreateProcessW with a command line quoted
// so that the child's C runtime splits it back into exactly argv, never a
// shell. Only the three standard handles are inherited unless the caller
// asks for more (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so a listener or a
// pipe never leaks into a child.
//
// Windows has no signals: killProcess ends a child with TerminateProcess,
// and such a child reads as ended by signal 9, as on the other systems.
#include "plat_process.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "win_util.h"

namespace plat {
namespace {

constexpr int kKillSignal = 9;

struct Child {
  HANDLE process;
  bool killed;
};
std::mutex childMutex;
std::map<int, Child> children;

bool fileExists(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool hasSeparator(const std::string& s) { return s.find_first_of("/\\") != std::string::npos; }

// The program file: the name itself, or with ".exe" (programs are named
// without it, as on the other systems).
bool programFile(const std::wstring& name, std::wstring& out) {
  if (fileExists(name)) {
    out = name;
    return true;
  }
  if (fileExists(name + L".exe")) {
    out = name + L".exe";
    return true;
  }
  return false;
}

// PATH's folders in order; the current folder is not searched.
bool searchPath(const std::string& name, std::wstring& out) {
  const wchar_t* path = ::_wgetenv(L"PATH");
  if (path == nullptr) return false;
  std::wstring all(path);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(L';', start);
    if (end == std::wstring::npos) end = all.size();
    std::wstring dir = all.substr(start, end - start);
    if (!dir.empty() && programFile(dir + L"\\" + win::widen(name), out)) return true;
    start = end + 1;
  }
  return false;
}

// One argument as the C runtime's command line parser reads it back:
// quoted when it is empty or holds blanks or quotes; backslashes are
// doubled only before a quote and before the closing quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// An inheritable copy of a standard handle for the child.
HANDLE inheritableCopy(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE dup = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return dup;
}

HANDLE stdHandle(int fd, DWORD which) { return fd >= 0 ? win::toHandle(fd) : ::GetStdHandle(which); }

}  // namespace

std::wstring commandLineOf(const std::vector<std::string>& argv);  // for the tests

std::wstring commandLineOf(const std::vector<std::string>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i != 0) line += L' ';
    appendQuoted(line, win::widen(argv[i]));
  }
  return line;
}

bool startProcess(const std::vector<std::string>& argv, const ProcessOptions& options, int* pid) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return false;
  }
  std::wstring program;
  const bool found = options.searchPath && !hasSeparator(argv[0]) ? searchPath(argv[0], program)
                                                                   : programFile(win::widen(argv[0]), program);
  if (!found) {
    errno = ENOENT;
    return false;
  }
  std::wstring line = commandLineOf(argv);

  HANDLE inherit[3] = {inheritableCopy(stdHandle(options.stdinFd, STD_INPUT_HANDLE)),
                       inheritableCopy(stdHandle(options.stdoutFd, STD_OUTPUT_HANDLE)),
                       inheritableCopy(stdHandle(options.stderrFd, STD_ERROR_HANDLE))};
  std::vector<HANDLE> list;
  for (HANDLE h : inherit)
    if (h != nullptr) list.push_back(h);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inherit[0];
  si.StartupInfo.hStdOutput = inherit[1];
  si.StartupInfo.hStdError = inherit[2];
  std::vector<unsigned char> attrBuf;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  // Without the list every inheritable handle would pass (sockets are
  // inheritable when made): no list that can be built, no start.
  BOOL inheritHandles = !options.closeInheritedFds || !list.empty() ? TRUE : FALSE;
  if (options.closeInheritedFds && !list.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrBuf.resize(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
      win::setErrnoFromLast();
      for (HANDLE h : list) ::CloseHandle(h);
      return false;
    }
    si.lpAttributeList = attrs;
    si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                     list.size() * sizeof(HANDLE), nullptr, nullptr)) {
      win::setErrnoFromLast();
      ::DeleteProcThreadAttributeList(attrs);
      for (HANDLE h : list) ::CloseHandle(h);
      return false;
    }
  }
  PROCESS_INFORMATION pi{};
  const std::wstring dir = win::widen(options.workDir);
  const BOOL created =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inheritHandles, flags, nullptr,
                       dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  const DWORD error = ::GetLastError();
  if (si.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(si.lpAttributeList);
  for (HANDLE h : list) ::CloseHandle(h);
  if (!created) {
    win::setErrnoFrom(error);
    return false;
  }
  ::CloseHandle(pi.hThread);
  const int id = static_cast<int>(pi.dwProcessId);
  if (options.detached) {
    ::CloseHandle(pi.hProcess);  // nothing lingers: the system keeps no ended child for us
  } else {
    std::lock_guard<std::mutex> lock(childMutex);
    children[id] = Child{pi.hProcess, false};
  }
  if (pid != nullptr) *pid = id;
  return true;
}

ProcessWait waitProcessEnd(int pid, int timeoutMs, ProcessEnd* end) {
  HANDLE process;
  {
    std::lock_guard<std::mutex> lock(childMutex);
    auto it = children.find(pid);
    if (it == children.end()) {
      errno = ECHILD;
      return ProcessWait::kFailed;
    }
    process = it->second.process;
  }
  const DWORD r = ::WaitForSingleObject(process, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (r == WAIT_TIMEOUT) return ProcessWait::kRunning;
  if (r != WAIT_OBJECT_0) {
    win::setErrnoFromLast();
    return ProcessWait::kFailed;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  bool killed;
  {
    std::lock_guard<std::mutex> lock(childMutex);
    auto it = children.find(pid);
    if (it == children.end() || it->second.process != process) {  // reaped by another thread meanwhile
      errno = ECHILD;
      return ProcessWait::kFailed;
    }
    killed = it->second.killed;
    children.erase(it);
  }
  ::CloseHandle(process);
  if (end != nullptr) {
    end->signaled = killed;
    end->code = killed ? kKillSignal : static_cast<int>(code);
  }
  return ProcessWait::kExited;
}

ProcessWait waitProcess(int pid, int timeoutMs, int* exitCode) {
  ProcessEnd end;
  ProcessWait r = waitProcessEnd(pid, timeoutMs, &end);
  if (r == ProcessWait::kExited && exitCode != nullptr) *exitCode = end.signaled ? 128 + end.code : end.code;
  return r;
}

bool killProcess(int pid) {
  std::lock_guard<std::mutex> lock(childMutex);
  auto it = children.find(pid);
  if (it != children.end()) {
    if (!::TerminateProcess(it->second.process, 128 + kKillSignal)) {
      // Already ended: nothing left to kill, as kill() on a zombie.
      if (::WaitForSingleObject(it->second.process, 0) == WAIT_OBJECT_0) return true;
      win::setErrnoFromLast();
      return false;
    }
    it->second.killed = true;
    return true;
  }
  HANDLE p = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (p == nullptr) {
    errno = ESRCH;
    return false;
  }
  const bool ok = ::TerminateProcess(p, 128 + kKillSignal) != FALSE;
  if (!ok) win::setErrnoFromLast();
  ::CloseHandle(p);
  return ok;
}

}  // namespace plat
