// zelServer: the service host. Checks the installation, starts the four
// server processes, then waits for service controls. It runs in the
// foreground under systemd (zelServer.service); see plat_service.h for the
// signals that stand for the controls.
#include <string>

#include "connection_check.h"
#include "plat_path.h"
#include "plat_service.h"
#include "server_children.h"
#include "zel_admin.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_sockcom.h"

namespace {

constexpr char kCaption[] = "zelServer error";
constexpr char kStateFile[] = "run/zelServer.state";

}  // namespace

int main() {
  // Before any thread exists, so every thread inherits the blocked controls.
  bool controlsTaken = plat::serviceTakeControls();

  std::string root;
  if (!plat::installRoot(root)) {
    plat::serviceAlert(kCaption, "環境変数ZEL_HOMEが設定されていません。");
    return 0;
  }

  std::string message;
  if (zelserver::checkConnection(root, message) != 0) {
    plat::serviceAlert(kCaption, message.c_str());
    return 0;
  }

  if (!controlsTaken) {
    plat::serviceAlert(kCaption, "accidents occurred! please confirm the environment of the system.");
    return 0;
  }

  const std::string stateFile = plat::homePath(root, kStateFile);
  // Running before the children exist: there is no start-pending phase.
  plat::serviceReportState(plat::ServiceState::kRunning, stateFile);

  zelserver::startReceivers(root);
  ZelLogWrite("zelServer", zel::kLogStartText, 0);
  zelserver::startEscortAndAplLog(root);

  for (;;) {
    switch (plat::serviceWaitControl(zel::kServiceIdleStepMs)) {
      case plat::ServiceControl::kStop:
        zelserver::runStopSequence();
        plat::serviceReportState(plat::ServiceState::kStopped, stateFile);
        return 0;
      case plat::ServiceControl::kPause:
        plat::serviceReportState(plat::ServiceState::kPaused, stateFile);
        break;
      case plat::ServiceControl::kContinue:
        plat::serviceReportState(plat::ServiceState::kRunning, stateFile);
        break;
      case plat::ServiceControl::kNone:
        break;
    }
  }
}
