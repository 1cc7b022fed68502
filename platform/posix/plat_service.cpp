#include "plat_service.h"

#include "plat_file.h"
#include "zel_programs.h"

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
  // Taken, not left to its default: a hang-up must never end the service
  // without its stop sequence.
  sigaddset(&set, SIGHUP);
  return set;
}

const char* stateWord(ServiceState s) {
  switch (s) {
    case ServiceState::kRunning:
      return "running";
    case ServiceState::kPaused:
      return "paused";
    case ServiceState::kStopped:
      return "stopped";
  }
  return "unknown";
}

}  // namespace

bool serviceTakeControls() {
  sigset_t set = controlSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

ServiceControl serviceWaitControl(int timeoutMs) {
  sigset_t set = controlSignals();
  struct timespec ts {
    timeoutMs / 1000, (timeoutMs % 1000) * 1000000L
  };
  int sig = sigtimedwait(&set, nullptr, &ts);
  switch (sig) {
    case SIGTERM:
    case SIGINT:
      return ServiceControl::kStop;
    case SIGUSR1:
      return ServiceControl::kPause;
    case SIGUSR2:
      return ServiceControl::kContinue;
    case SIGHUP:
      return ServiceControl::kReload;
    default:
      return ServiceControl::kNone;  // time-out or EINTR
  }
}

bool serviceReportState(ServiceState state, const std::string& stateFile) {
  std::fprintf(stderr, "%s state: %s (%d)\n", zel::kServiceName, stateWord(state), static_cast<int>(state));
  std::fflush(stderr);
  if (stateFile.empty()) return true;
  // Its folder may not exist yet on the first start of an installation.
  size_t slash = stateFile.rfind('/');
  if (slash != std::string::npos && slash > 0) ::mkdir(stateFile.substr(0, slash).c_str(), 0755);
  // Replaced whole, so a reader never sees half a state.
  return replaceFileWhole(stateFile, std::string(stateWord(state)) + "\n");
}

void serviceAlert(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  openlog(zel::kServiceName, LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s: %s", caption, text);
  closelog();
}

}  // namespace plat
