// zelServer's stop: the stop messages to the programs that still run, then
// whatever of the installation is left is ended, all within a bound.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "plat_procinfo.h"
#include "plat_time.h"
#include "server_children.h"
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
// How long the programs get to end after the stop sequence, and how often
// they are looked for meanwhile.
constexpr int kEndWaitMs = 2000;
constexpr int kEndPollMs = 50;

}  // namespace

void ServerChildren::say(const char* text) const {
  if (runs(logReceive_)) {
    kLog.line(text);
  } else {
    std::fprintf(stderr, "%s: %s\n", zel::kServiceName, text);
    std::fflush(stderr);
  }
}

bool ServerChildren::finish(const Child& child, int port, const char* command) const {
  if (!runs(child)) {
    char text[128];
    std::snprintf(text, sizeof text, logtext::kChildEnded, child.program, child.pid);
    say(text);
    return false;
  }
  sockComSend(port, command, nullptr, 0, 0);
  return true;
}

void ServerChildren::stop() {
  struct Step {
    const Child& child;
    int port;
    const char* command;
  };
  for (const Step& step :
       {Step{escort_, zel::kPortEscort, zel::kCmdFinish}, Step{getCsvFile_, zel::kPortCsv, zel::kCmdFinish},
        Step{aplLog_, zel::kPortAplLog, zel::kCmdLogStop}}) {
    if (finish(step.child, step.port, step.command)) plat::sleepMs(zel::kServiceStopPauseMs);
  }
  if (runs(logReceive_)) {
    kLog.line(zel::kLogStopText);
    ZelLogWrite(zel::kServiceName, zel::kLogStopText, zel::kLogStopCode);
    plat::sleepMs(zel::kServiceStopPauseMs);
  }
  endWhatRemains();
}

// The dispatcher and the workers end after zelEscort; a server program of
// this installation still running after the wait did not heed its stop and
// is killed. Other programs of svrbin (an operator's tools) are left alone,
// and so is a server program that another start, of another installation
// root, runs from the same files.
void ServerChildren::endWhatRemains() const {
  const std::set<std::string> programs{logReceive_.program, getCsvFile_.program, escort_.program,
                                       aplLog_.program,     zel::kExecJobName,   zel::kJobSessionName};
  const char* ours = std::getenv(zel::kHomeEnv);
  // One look at the processes of svrbin per round.
  auto running = [&] {
    std::vector<int> left;
    for (int pid : plat::processesInFolder(svrbin_)) {
      std::string home;
      if (programs.count(plat::programName(pid)) != 0 && ours != nullptr &&
          plat::processEnvironment(pid, zel::kHomeEnv, home) && home == ours) {
        left.push_back(pid);
      }
    }
    return left;
  };
  const int64_t deadline = plat::monotonicMs() + kEndWaitMs;
  std::vector<int> left = running();
  while (!left.empty() && plat::monotonicMs() < deadline) {
    plat::sleepMs(kEndPollMs);
    left = running();
  }
  for (int pid : left) {
    const std::string program = plat::programName(pid);
    if (!plat::signalKill(pid)) continue;  // ended meanwhile
    char text[160];
    std::snprintf(text, sizeof text, logtext::kChildKilled, program.c_str(), pid);
    say(text);
  }
}

}  // namespace zel::service
