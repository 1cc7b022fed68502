#include "server_children.h"

#include <string>
#include <vector>

#include "plat_path.h"
#include "plat_process.h"
#include "plat_time.h"
#include "zel_admin.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_message.h"
#include "zel_sockcom.h"

namespace zelserver {

namespace {

constexpr char kName[] = "zelServer";

// No handle is kept: the children are not supervised, and a start failure
// shows only as the component's absence.
void start(const std::string& root, const char* program, const char* arg = nullptr) {
  std::vector<std::string> argv{plat::homePath(root, std::string("svrbin/") + program)};
  if (arg != nullptr) argv.emplace_back(arg);
  plat::ProcessOptions options;
  options.closeInheritedFds = true;
  options.detached = true;
  plat::startProcess(argv, options);
}

}  // namespace

void startReceivers(const std::string& root) {
  start(root, "zelLogReceive");
  start(root, "zelGetCsvFile");
}

void startEscortAndAplLog(const std::string& root) {
  start(root, "zelEscort", "ESCORT");
  start(root, "zelAplLog");
}

void runStopSequence() {
  sockComSend(zel::kPortEscort, zel::kCmdFinish, nullptr, 0, 0);
  plat::sleepMs(zel::kServiceStopPauseMs);
  sockComSend(zel::kPortCsv, zel::kCmdFinish, nullptr, 0, 0);
  plat::sleepMs(zel::kServiceStopPauseMs);
  sockComSend(zel::kPortAplLog, zel::kCmdLogStop, nullptr, 0, 0);
  plat::sleepMs(zel::kServiceStopPauseMs);
  ZelLogWrite(kName, zel::kLogStopText, 0);
  ZelLogWrite(kName, zel::kLogStopText, zel::kLogStopCode);
  plat::sleepMs(zel::kServiceStopPauseMs);
}

}  // namespace zelserver
