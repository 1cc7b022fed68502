#include "server_children.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "plat_path.h"
#include "plat_procinfo.h"
#include "plat_process.h"
#include "plat_service.h"
#include "plat_time.h"
#include "zel_admin.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"
#include "zel_message.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace zel::service {

namespace {

namespace logtext = zel::logtext;
constexpr zel::Logger kLog{zel::kServiceName};
constexpr char kLogReceive[] = "zelLogReceive";
constexpr char kAplLog[] = "zelAplLog";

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

void ServerChildren::startReceivers() {
  logReceivePid_ = start(kLogReceive);
  start(zel::kGetCsvFileName);
}

void ServerChildren::startEscortAndAplLog() {
  start("zelEscort", "ESCORT");
  aplLogPid_ = start(kAplLog);
}

void ServerChildren::reopenLogs() {
  const std::string svrbin = plat::canonicalPath(plat::homePath(root_, "svrbin"));
  struct Receiver {
    int pid;
    const char* program;
  };
  for (const Receiver& r : {Receiver{logReceivePid_, kLogReceive}, Receiver{aplLogPid_, kAplLog}}) {
    if (!plat::processRuns(r.pid, svrbin + "/" + r.program)) continue;
    if (!plat::signalReopen(r.pid)) {
      kLog(logtext::kReopenSignalNG, errno, r.program, r.pid);
    }
  }
}

void runStopSequence() {
  sockComSend(zel::kPortEscort, zel::kCmdFinish, nullptr, 0, 0);
  plat::sleepMs(zel::kServiceStopPauseMs);
  sockComSend(zel::kPortCsv, zel::kCmdFinish, nullptr, 0, 0);
  plat::sleepMs(zel::kServiceStopPauseMs);
  sockComSend(zel::kPortAplLog, zel::kCmdLogStop, nullptr, 0, 0);
  plat::sleepMs(zel::kServiceStopPauseMs);
  kLog.line(zel::kLogStopText);
  ZelLogWrite(zel::kServiceName, zel::kLogStopText, zel::kLogStopCode);
  plat::sleepMs(zel::kServiceStopPauseMs);
}

}  // namespace zel::service
