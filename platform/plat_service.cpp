#include "plat_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace plat {

namespace {

sigset_t controlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

const char* stateWord(ServiceState s) {
  switch (s) {
    case ServiceState::kRunning: return "running";
    case ServiceState::kPaused: return "paused";
    case ServiceState::kStopped: return "stopped";
  }
  return "unknown";
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool serviceTakeControls() {
  sigset_t set = controlSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

ServiceControl serviceWaitControl(int timeoutMs) {
  sigset_t set = controlSignals();
  struct timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  int sig = sigtimedwait(&set, nullptr, &ts);
  switch (sig) {
    case SIGTERM:
    case SIGINT: return ServiceControl::kStop;
    case SIGUSR1: return ServiceControl::kPause;
    case SIGUSR2: return ServiceControl::kContinue;
    default: return ServiceControl::kNone;  // time-out or EINTR
  }
}

bool serviceReportState(ServiceState state, const std::string& stateFile) {
  std::fprintf(stderr, "zelServer state: %s (%d)\n", stateWord(state), static_cast<int>(state));
  std::fflush(stderr);
  if (stateFile.empty()) return true;
  // Its folder may not exist yet on the first start of an installation.
  size_t slash = stateFile.rfind('/');
  if (slash != std::string::npos && slash > 0) ::mkdir(stateFile.substr(0, slash).c_str(), 0755);
  // Replace the file whole, so a reader never sees half a state.
  std::string tmp = stateFile + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string line = std::string(stateWord(state)) + "\n";
  bool ok = writeAll(fd, line.data(), line.size());
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), stateFile.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

void serviceAlert(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  openlog("zelServer", LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s: %s", caption, text);
  closelog();
}

}  // namespace plat
