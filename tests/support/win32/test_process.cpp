// Child programs for the tests on Windows: CreateProcess with an
// environment block of its own. The process handle is kept (by pid) until
// the child is reaped, so its pid is not given to another process meanwhile.
#include <windows.h>

#include <csignal>
#include <map>
#include <mutex>
#include <stdexcept>

#include "plat_procinfo.h"
#include "test_support.h"

namespace zt {

namespace {

std::mutex handlesLock;
std::map<pid_t, HANDLE> handles;

HANDLE handleOf(pid_t pid) {
  std::lock_guard<std::mutex> g(handlesLock);
  auto it = handles.find(pid);
  return it == handles.end() ? nullptr : it->second;
}

void forget(pid_t pid) {
  std::lock_guard<std::mutex> g(handlesLock);
  auto it = handles.find(pid);
  if (it == handles.end()) return;
  ::CloseHandle(it->second);
  handles.erase(it);
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

// One argument as the C runtime's parser reads it back.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// This process's environment with `env` laid over it (names compared
// without regard to case, as Windows does).
std::wstring environmentBlock(const std::map<std::string, std::string>& env) {
  std::map<std::wstring, std::wstring> vars;
  auto key = [](std::wstring k) {
    for (wchar_t& c : k) c = static_cast<wchar_t>(::towupper(c));
    return k;
  };
  std::map<std::wstring, std::wstring> names;
  LPWCH block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
    std::wstring kv = p;
    size_t eq = kv.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[key(kv.substr(0, eq))] = kv;
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : env) {
    if (v == kUnsetEnv) {
      vars.erase(key(wide(k)));
    } else {
      vars[key(wide(k))] = wide(k) + L"=" + wide(v);
    }
  }
  std::wstring out;
  for (const auto& [k, kv] : vars) out += kv + L'\0';
  return out + L'\0';
}

}  // namespace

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

bool linkProgram(const std::string& from, const std::string& to) {
  return ::CreateHardLinkW(wide(to + kProgramSuffix).c_str(), wide(from + kProgramSuffix).c_str(), nullptr) ||
         ::CopyFileW(wide(from + kProgramSuffix).c_str(), wide(to + kProgramSuffix).c_str(), FALSE);
}

bool sleepingInKernel(pid_t) { return true; }

bool waitSleeping(pid_t id, int timeoutMs) {
  // No thread states to read: a short settling pause stands in.
  (void)timeoutMs;
  ::Sleep(static_cast<DWORD>(scaled(200)));
  return handleOf(id) != nullptr;
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& cwd, const std::string& stderrFile,
             int stdinFd) {
  std::wstring cmd = quoted(wide(program));
  for (const std::string& a : args) cmd += L" " + quoted(wide(a));
  std::wstring envBlock = environmentBlock(env);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = stdinFd >= 0 ? reinterpret_cast<HANDLE>(static_cast<intptr_t>(stdinFd))
                              : ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  HANDLE errFile = nullptr;
  if (!stderrFile.empty()) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    errFile = ::CreateFileW(wide(stderrFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (errFile == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + stderrFile);
    si.hStdError = errFile;
  }
  if (stdinFd >= 0) ::SetHandleInformation(si.hStdInput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION pi{};
  const std::wstring dir = wide(cwd);
  const BOOL ok = ::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                   envBlock.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  if (errFile != nullptr) ::CloseHandle(errFile);
  if (stdinFd >= 0) ::SetHandleInformation(si.hStdInput, HANDLE_FLAG_INHERIT, 0);
  if (!ok) throw std::runtime_error("CreateProcess failed: " + program);
  ::CloseHandle(pi.hThread);
  pid_ = static_cast<pid_t>(pi.dwProcessId);
  std::lock_guard<std::mutex> g(handlesLock);
  handles[pid_] = pi.hProcess;
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    if (HANDLE h = handleOf(pid_)) {
      ::TerminateProcess(h, 137);
      ::WaitForSingleObject(h, INFINITE);
    }
    forget(pid_);
  }
}

bool Child::running() {
  if (reaped_) return false;
  HANDLE h = handleOf(pid_);
  if (h == nullptr || ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (h != nullptr) ::GetExitCodeProcess(h, &code);
    status_ = static_cast<int>(code);
    forget(pid_);
    reaped_ = true;
    return false;
  }
  return true;
}

int Child::wait(int timeoutMs) {
  if (!waitUntil([this] { return !running(); }, timeoutMs)) return -1;
  // A child ended by TerminateProcess (the Windows SIGKILL) reads as -1,
  // as a signalled child does on POSIX.
  return status_ == 137 ? -1 : status_;
}

// SIGKILL (9; mingw names it only for POSIX builds) ends the process at once; any other signal is the system's stop
// order to the program (its stop event), as SIGTERM is on POSIX.
constexpr int kKillSignal = 9;

void Child::signal(int sig) {
  if (reaped_) return;
  if (sig == kKillSignal) {
    if (HANDLE h = handleOf(pid_)) ::TerminateProcess(h, 137);
    return;
  }
  (void)plat::signalStop(pid_);
}

}  // namespace zt
