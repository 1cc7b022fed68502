#include "plat_capture.h"

#include "plat_fd.h"
#include "plat_process.h"
#include "plat_time.h"
#include "win_error.h"

namespace plat {

bool runAndCapture(const std::vector<std::string>& argv, std::string& out, int timeoutMs, size_t maxBytes) {
  out.clear();
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  // Neither end inheritable here: startProcess hands the child its own copy
  // of the one it is given.
  if (!::CreatePipe(&r, &w, nullptr, 0)) return win32::failWin32();
  Fd readEnd(win32::fdOf(r));
  Fd writeEnd(win32::fdOf(w));
  ProcessOptions options;
  options.searchPath = true;
  options.stdoutFd = writeEnd.get();
  int pid = -1;
  if (!startProcess(argv, options, &pid)) return false;
  writeEnd.reset();  // the child's copy alone keeps the pipe open

  const int64_t deadline = monotonicMs() + timeoutMs;
  char buf[4096];
  for (;;) {
    if (monotonicMs() >= deadline) break;
    DWORD avail = 0;
    if (!::PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr)) break;  // the child closed its end
    if (avail == 0) {
      sleepMs(10);
      continue;
    }
    DWORD n = 0;
    if (!::ReadFile(r, buf, avail < sizeof buf ? avail : sizeof buf, &n, nullptr) || n == 0) break;
    size_t room = maxBytes > out.size() ? maxBytes - out.size() : 0;
    out.append(buf, n < room ? n : room);
  }
  int left = static_cast<int>(deadline - monotonicMs());
  int code = -1;
  if (waitProcess(pid, left > 0 ? left : 0, &code) != ProcessWait::kExited) {
    (void)killProcess(pid);
    (void)waitProcess(pid, -1, &code);
    return false;
  }
  return code == 0;
}

}  // namespace plat
