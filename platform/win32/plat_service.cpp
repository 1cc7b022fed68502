// The service control layer on Windows: zelServer is a service of the
// service control manager (StartServiceCtrlDispatcher on a thread of its
// own, a handler for stop, pause, continue, shutdown and parameter change,
// the state reported with SetServiceStatus). Started from a console
// instead, it runs in the foreground: Ctrl+C, Ctrl+Break and closing the
// console are the stop. In both forms the named event of the "stop" and
// "reopen" controls (win::processSignalName) does what SIGTERM and SIGHUP
// do elsewhere. Controls are queued for the main loop, so no control runs
// its work on the manager's thread.
#include "plat_service.h"

#include <condition_variable>
#include <cstdlib>
#include <cwchar>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "plat_file.h"
#include "win_util.h"

#include <tlhelp32.h>
#include "zel_programs.h"

namespace plat {
namespace {

// How long the manager may take to call the service's main function.
constexpr DWORD kDispatcherStartMs = 30000;

struct Controls {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<ServiceControl> queue;
  SERVICE_STATUS_HANDLE status = nullptr;  // set while run by the manager
  SERVICE_STATUS current{};
  HANDLE started = nullptr;  // set once it is known whether the manager runs us
  HANDLE stopped = nullptr;  // set when the stopped state is reported
};

Controls& controls() {
  static Controls* c = new Controls;  // lives as long as the manager's threads
  return *c;
}

void post(ServiceControl control) {
  Controls& c = controls();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    c.queue.push_back(control);
  }
  c.cv.notify_one();
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: post(ServiceControl::kStop); return NO_ERROR;
    case SERVICE_CONTROL_PAUSE: post(ServiceControl::kPause); return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE: post(ServiceControl::kContinue); return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE: post(ServiceControl::kReload); return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: {
      Controls& c = controls();
      std::lock_guard<std::mutex> lock(c.mu);
      ::SetServiceStatus(c.status, &c.current);
      return NO_ERROR;
    }
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service's settings (its Environment value in the registry, which
// setup writes from the unit's Environment lines) for a manager that does
// not apply them itself (Wine's); a variable already set is kept.
void applyServiceEnvironment(const wchar_t* name) {
  const std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + name;
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Environment", RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS)
    return;
  std::wstring block(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Environment", RRF_RT_REG_MULTI_SZ, nullptr, block.data(),
                     &bytes) != ERROR_SUCCESS)
    return;
  for (const wchar_t* p = block.c_str(); *p != L'\0'; p += std::wcslen(p) + 1) {
    const wchar_t* eq = std::wcschr(p, L'=');
    if (eq == nullptr || eq == p) continue;
    const std::wstring var(p, static_cast<size_t>(eq - p));
    if (::_wgetenv(var.c_str()) != nullptr) continue;
    ::_wputenv_s(var.c_str(), eq + 1);
    ::SetEnvironmentVariableW(var.c_str(), eq + 1);
  }
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  Controls& c = controls();
  if (argc > 0 && argv[0] != nullptr) applyServiceEnvironment(argv[0]);
  SERVICE_STATUS_HANDLE h = ::RegisterServiceCtrlHandlerExW(win::widen(zel::kServiceName).c_str(), handler, nullptr);
  {
    std::lock_guard<std::mutex> lock(c.mu);
    c.status = h;
    c.current.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    c.current.dwCurrentState = SERVICE_START_PENDING;
    c.current.dwWaitHint = kDispatcherStartMs;
    if (h != nullptr) ::SetServiceStatus(h, &c.current);
  }
  ::SetEvent(c.started);
  // The manager ends the dispatcher once this returns: not before the stop.
  if (h != nullptr) ::WaitForSingleObject(c.stopped, INFINITE);
}

BOOL WINAPI consoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: post(ServiceControl::kStop); return TRUE;
    default: return FALSE;
  }
}

// Waits on the named control events of this process for its life.
void watchSignalEvents(HANDLE stop, HANDLE reopen) {
  const HANDLE both[2] = {stop, reopen};
  for (;;) {
    DWORD r = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) post(ServiceControl::kStop);
    else if (r == WAIT_OBJECT_0 + 1) post(ServiceControl::kReload);
    else return;
  }
}

// Started by the service manager: its parent is services.exe. Asked before
// the dispatcher, which on Wine waits long for a manager that never calls.
bool startedByManager() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return true;  // let the dispatcher tell
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e))
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  bool byManager = false;
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap, &e); more && parent != 0; more = ::Process32NextW(snap, &e))
    if (e.th32ProcessID == parent) byManager = ::lstrcmpiW(e.szExeFile, L"services.exe") == 0;
  ::CloseHandle(snap);
  return byManager;
}

const char* stateWord(ServiceState s) {
  switch (s) {
    case ServiceState::kRunning: return "running";
    case ServiceState::kPaused: return "paused";
    case ServiceState::kStopped: return "stopped";
  }
  return "unknown";
}

DWORD managerState(ServiceState s) {
  switch (s) {
    case ServiceState::kRunning: return SERVICE_RUNNING;
    case ServiceState::kPaused: return SERVICE_PAUSED;
    case ServiceState::kStopped: return SERVICE_STOPPED;
  }
  return SERVICE_STOPPED;
}

}  // namespace

bool serviceTakeControls() {
  Controls& c = controls();
  c.started = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  c.stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (c.started == nullptr || c.stopped == nullptr) return false;

  win::ObjectSecurity security;
  const int pid = static_cast<int>(::GetCurrentProcessId());
  HANDLE stop = ::CreateEventW(security.attributes(), FALSE, FALSE, win::processSignalName("stop", pid).c_str());
  HANDLE reopen = ::CreateEventW(security.attributes(), FALSE, FALSE, win::processSignalName("reopen", pid).c_str());
  // Without them (no right to name a global object) the manager's and the
  // console's controls still reach the service.
  if (stop != nullptr && reopen != nullptr) std::thread(watchSignalEvents, stop, reopen).detach();

  if (!startedByManager()) {
    ::SetConsoleCtrlHandler(consoleHandler, TRUE);
    return true;
  }
  // The dispatcher returns (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) where
  // the manager did not start this process after all.
  std::thread([] {
    static std::wstring name = win::widen(zel::kServiceName);
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table)) {
      ::SetConsoleCtrlHandler(consoleHandler, TRUE);
      ::SetEvent(controls().started);
    }
  }).detach();
  return ::WaitForSingleObject(c.started, kDispatcherStartMs) == WAIT_OBJECT_0;
}

ServiceControl serviceWaitControl(int timeoutMs) {
  Controls& c = controls();
  std::unique_lock<std::mutex> lock(c.mu);
  if (!c.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                     [&] { return !c.queue.empty(); }))
    return ServiceControl::kNone;
  ServiceControl control = c.queue.front();
  c.queue.pop_front();
  return control;
}

bool serviceReportState(ServiceState state, const std::string& stateFile) {
  std::fprintf(stderr, "%s state: %s (%d)\n", zel::kServiceName, stateWord(state), static_cast<int>(state));
  std::fflush(stderr);
  bool ok = true;
  if (!stateFile.empty()) {
    size_t slash = stateFile.find_last_of("/\\");
    if (slash != std::string::npos && slash > 0)
      ::CreateDirectoryW(win::widen(stateFile.substr(0, slash)).c_str(), nullptr);
    ok = replaceFileWhole(stateFile, std::string(stateWord(state)) + "\n");
  }
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.status != nullptr) {
    c.current.dwCurrentState = managerState(state);
    c.current.dwControlsAccepted = state == ServiceState::kStopped
                                       ? 0
                                       : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                                             SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_PARAMCHANGE;
    c.current.dwWin32ExitCode = NO_ERROR;
    c.current.dwWaitHint = 0;
    ++c.current.dwCheckPoint;
    ok = ::SetServiceStatus(c.status, &c.current) != FALSE && ok;
    if (state == ServiceState::kStopped) ::SetEvent(c.stopped);
  }
  return ok;
}

// Standard error and the application event log (the Windows syslog).
void serviceAlert(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  HANDLE log = ::RegisterEventSourceW(nullptr, win::widen(zel::kServiceName).c_str());
  if (log == nullptr) return;
  const std::wstring line = win::widenSjis(caption) + L": " + win::widenSjis(text);
  const wchar_t* strings[1] = {line.c_str()};
  ::ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(log);
}

}  // namespace plat
