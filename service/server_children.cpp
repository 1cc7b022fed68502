#include "server_children.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "plat_path.h"
#include "plat_procinfo.h"
#include "plat_process.h"
#include "plat_service.h"
#include "zel_admin.h"
#include "zel_limits.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace zel::service {

namespace {

namespace logtext = zel::logtext;
constexpr zel::Logger kLog{zel::kServiceName};

}  // namespace

// No handle is kept and nobody waits for the child: it is started detached.
// A program that cannot be run is reported by startProcess and logged here
// (and on standard error: when it is the log receiver, the log line is lost).
int ServerChildren::start(const char* program, const char* arg) {
  std::vector<std::string> argv{plat::homePath(root_, std::string("svrbin/") + program)};
  if (arg != nullptr) argv.emplace_back(arg);
  plat::ProcessOptions options;
  options.closeInheritedFds = true;
  options.detached = true;
  int pid = 0;
  if (!plat::startProcess(argv, options, &pid)) {
    char text[zel::kPathBufSize + 64];
    std::snprintf(text, sizeof text, logtext::kChildStartNG, errno, argv[0].c_str());
    plat::serviceAlert(zel::kServiceAlertCaption, text);
    kLog.line(text);
    return 0;
  }
  return pid;
}

ServerChildren::ServerChildren(std::string root)
    : root_(std::move(root)), svrbin_(plat::canonicalPath(plat::homePath(root_, "svrbin"))) {}

void ServerChildren::startReceivers() {
  logReceive_.pid = start(logReceive_.program);
  getCsvFile_.pid = start(getCsvFile_.program);
}

void ServerChildren::startEscortAndAplLog() {
  escort_.pid = start(escort_.program, "ESCORT");
  aplLog_.pid = start(aplLog_.program);
}

bool ServerChildren::runs(const Child& child) const {
  return child.pid > 0 && plat::processRuns(child.pid, svrbin_ + "/" + child.program);
}

void ServerChildren::reopenLogs() {
  for (const Child* r : {&logReceive_, &aplLog_}) {
    if (!runs(*r)) continue;
    if (!plat::signalReopen(r->pid)) {
      kLog(logtext::kReopenSignalNG, errno, r->program, r->pid);
    }
  }
}

}  // namespace zel::service
