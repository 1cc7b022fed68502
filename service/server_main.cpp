// zelServer: the service host. Checks the installation, starts the four
// server processes, then waits for service controls. It runs in the
// foreground under systemd (zelServer.service); see plat_service.h for the
// signals that stand for the controls.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "connection_check.h"
#include "plat_file.h"
#include "plat_path.h"
#include "plat_service.h"
#include "server_children.h"
#include "zel_admin.h"
#include "zel_exit.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace {

constexpr const char* kCaption = zel::kServiceAlertCaption;
namespace logtext = zel::logtext;
constexpr zel::Logger kLog{zel::kServiceName};

// run/zelServer.pid while the service runs: status tools and scripts find
// the process without scanning, and systemd's reload signals $MAINPID.
void writePidFile(const std::string& path) {
  if (!plat::replaceFileWhole(path, std::to_string(::getpid()) + "\n")) {
    kLog(logtext::kPidFileNG, errno, path.c_str());
  }
}

}  // namespace

int main() {
  // Before any thread exists, so every thread inherits the blocked controls.
  bool controlsTaken = plat::serviceTakeControls();

  std::string root;
  if (!plat::installRoot(root)) {
    plat::serviceAlert(kCaption, "環境変数ZEL_HOMEが設定されていません。");
    return zel::kExitStartFailed;
  }

  std::string message;
  if (zel::service::checkConnection(root, message) != 0) {
    plat::serviceAlert(kCaption, message.c_str());
    return zel::kExitStartFailed;
  }

  if (!controlsTaken) {
    plat::serviceAlert(kCaption, "accidents occurred! please confirm the environment of the system.");
    return zel::kExitStartFailed;
  }

  const std::string stateFile = plat::homePath(root, zel::kServerStateFile);
  const std::string pidFile = plat::homePath(root, zel::kServerPidFile);
  // Running before the children exist: there is no start-pending phase.
  plat::serviceReportState(plat::ServiceState::kRunning, stateFile);
  writePidFile(pidFile);

  zel::service::ServerChildren children(root);
  children.startReceivers();
  kLog.line(zel::kLogStartText);
  children.startEscortAndAplLog();

  for (;;) {
    switch (plat::serviceWaitControl(zel::kServiceIdleStepMs)) {
      case plat::ServiceControl::kStop:
        children.stop();
        (void)plat::removeFile(pidFile);  // a stale one is checked against /proc by its readers
        plat::serviceReportState(plat::ServiceState::kStopped, stateFile);
        return 0;
      case plat::ServiceControl::kPause:
        plat::serviceReportState(plat::ServiceState::kPaused, stateFile);
        kLog(logtext::kPaused);
        break;
      case plat::ServiceControl::kContinue:
        plat::serviceReportState(plat::ServiceState::kRunning, stateFile);
        kLog(logtext::kContinued);
        break;
      case plat::ServiceControl::kReload:
        // Logged before the receivers reopen, so the line lands in the file
        // that is being rotated away.
        kLog(logtext::kReload);
        std::fprintf(stderr, "%s reload: SIGHUP\n", zel::kServiceName);
        std::fflush(stderr);
        children.reopenLogs();
        break;
      case plat::ServiceControl::kNone:
        break;
    }
  }
}
