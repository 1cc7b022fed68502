// Child processes of the tests on Windows: CreateProcess with an argument
// vector quoted as the C runtime splits it, an environment block of this
// process's variables plus the test's.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "plat_procinfo.h"
#include "test_support.h"

namespace zt {

namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

std::map<int, HANDLE>& handles() {
  static std::map<int, HANDLE> h;
  return h;
}

HANDLE handleOf(pid_t pid) {
  auto it = handles().find(pid);
  return it == handles().end() ? nullptr : it->second;
}

}  // namespace

// Windows shows no thread state a test could read cheaply: a pause long
// enough for the thread to reach its wait stands in for the look.
const char* const kProgramSuffix = ".exe";

std::string executableOf(pid_t pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return "";
  char path[MAX_PATH];
  DWORD n = MAX_PATH;
  const bool ok = ::QueryFullProcessImageNameA(h, 0, path, &n);
  ::CloseHandle(h);
  return ok ? std::string(path, n) : "";
}

// A hard link: a symbolic one needs a privilege the tests do not have.
bool linkProgram(const std::string& from, const std::string& to) {
  const std::wstring f = wide(from + kProgramSuffix);
  const std::wstring t = wide(to + kProgramSuffix);
  return ::CreateHardLinkW(t.c_str(), f.c_str(), nullptr) || ::CopyFileW(f.c_str(), t.c_str(), FALSE);
}

bool sleepingInKernel(pid_t) {
  std::this_thread::sleep_for(std::chrono::milliseconds(scaled(100)));
  return true;
}

long currentThreadId() { return static_cast<long>(::GetCurrentThreadId()); }

bool waitSleeping(pid_t id, int timeoutMs) {
  return waitUntil([id] { return sleepingInKernel(id); }, timeoutMs);
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& cwd, const std::string& stderrFile,
             int stdinFd) {
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += std::wcslen(p) + 1) {
    const wchar_t* eq = std::wcschr(p + 1, L'=');
    if (eq != nullptr) vars[std::wstring(p, static_cast<size_t>(eq - p))] = eq + 1;
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : env) {
    if (v == kUnsetEnv) vars.erase(wide(k));
    else vars[wide(k)] = wide(v);
  }
  std::wstring envBlock;
  for (const auto& [k, v] : vars) envBlock += k + L"=" + v + L'\0';
  envBlock += L'\0';

  std::wstring exe = wide(program);
  if (::GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) exe += L".exe";
  std::wstring line;
  appendQuoted(line, wide(program));
  for (const std::string& a : args) {
    line += L' ';
    appendQuoted(line, wide(a));
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE errFile = nullptr;
  HANDLE inCopy = nullptr;
  if (!stderrFile.empty() || stdinFd >= 0) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!stderrFile.empty()) {
      errFile = ::CreateFileW(wide(stderrFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (errFile == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + stderrFile);
      si.hStdError = errFile;
    }
    if (stdinFd >= 0) {
      ::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<intptr_t>(stdinFd)),
                        ::GetCurrentProcess(), &inCopy, 0, TRUE, DUPLICATE_SAME_ACCESS);
      si.hStdInput = inCopy;
    }
  }
  PROCESS_INFORMATION pi{};
  const std::wstring dir = wide(cwd);
  const BOOL ok = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, si.dwFlags != 0,
                                   CREATE_UNICODE_ENVIRONMENT, envBlock.data(), dir.empty() ? nullptr : dir.c_str(),
                                   &si, &pi);
  if (errFile != nullptr) ::CloseHandle(errFile);
  if (inCopy != nullptr) ::CloseHandle(inCopy);
  if (!ok) throw std::runtime_error("CreateProcess failed: " + program);
  ::CloseHandle(pi.hThread);
  pid_ = static_cast<pid_t>(pi.dwProcessId);
  handles()[pid_] = pi.hProcess;
}

Child::~Child() {
  HANDLE h = handleOf(pid_);
  if (h == nullptr) return;
  if (!reaped_) {
    ::TerminateProcess(h, 137);
    ::WaitForSingleObject(h, INFINITE);
  }
  ::CloseHandle(h);
  handles().erase(pid_);
}

bool Child::running() {
  if (reaped_) return false;
  HANDLE h = handleOf(pid_);
  if (h == nullptr || ::WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return h != nullptr;
  DWORD code = 0;
  ::GetExitCodeProcess(h, &code);
  status_ = static_cast<int>(code);
  reaped_ = true;
  return false;
}

int Child::wait(int timeoutMs) {
  if (!waitUntil([this] { return !running(); }, timeoutMs)) return -1;
  return status_ == 137 ? -1 : status_;  // 137: ended by signal() or the destructor
}

// SIGKILL ends the child at once; any other signal is the stop control
// (plat::signalStop), the Windows form of SIGTERM.
void Child::signal(int sig) {
  if (reaped_) return;
  if (sig == 9) {
    if (HANDLE h = handleOf(pid_)) ::TerminateProcess(h, 137);
    return;
  }
  (void)plat::signalStop(pid_);
}

}  // namespace zt
