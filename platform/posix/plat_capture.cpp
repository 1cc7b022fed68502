#include "plat_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "plat_fd.h"
#include "plat_process.h"
#include "plat_time.h"

namespace plat {

bool runAndCapture(const std::vector<std::string>& argv, std::string& out, int timeoutMs, size_t maxBytes) {
  out.clear();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  ProcessOptions options;
  options.searchPath = true;
  options.stdoutFd = writeEnd.get();
  int pid = -1;
  if (!startProcess(argv, options, &pid)) return false;
  writeEnd.reset();

  const int64_t deadline = monotonicMs() + timeoutMs;
  char buf[4096];
  for (;;) {
    int64_t left = deadline - monotonicMs();
    if (left <= 0) break;
    pollfd p{readEnd.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t room = maxBytes > out.size() ? maxBytes - out.size() : 0;
    out.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  }
  int left = static_cast<int>(deadline - monotonicMs());
  int code = -1;
  if (waitProcess(pid, left > 0 ? left : 0, &code) != ProcessWait::kExited) {
    ::kill(pid, SIGKILL);
    (void)waitProcess(pid, -1, &code);  // reaped; its status no longer counts
    return false;
  }
  return code == 0;
}

}  // namespace plat
