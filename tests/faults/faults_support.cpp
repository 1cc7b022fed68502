/*
 * Starts zelServer in a temporary home, waits for its ports and later stops it with the programs
 * it runs; the free functions send requests to that system or inspect its state. ready() must be
 * true before a test relies on the ports. The destructor also calls stop(), which returns at once
 * if the server has already ended.
 */
#include "faults_support.h"

#include <signal.h>

#include "test_listen.h"
#include "test_run.h"
#include "zel_limits.h"
#include "zel_message.h"

namespace faults {

namespace {
constexpr int kPorts[] = {zel::kPortSystemLog, zel::kPortCsv, zel::kPortEscort, zel::kPortAplLog};
}

// Keeps a reference to home, which must outlive this object because stop() still builds paths from
// it. ZEL_HOME is set last and overrides any value in env.
RunningSystem::RunningSystem(const zt::TempHome& home, const std::map<std::string, std::string>& env) : home_(home) {
  std::map<std::string, std::string> all = env;
  all["ZEL_HOME"] = home.root();
  server_ = std::make_unique<zt::Child>(zt::binDir() + "/zelServer", std::vector<std::string>{}, all, "",
                                        home.path("log/zelServer.stderr"));
  // Never probe the log receivers with a connect: an empty record ends them.
  for (int port : kPorts) {
    if (!zt::waitForListener(port, 20000)) return;
  }
  ready_ = true;
}

RunningSystem::~RunningSystem() { stop(); }

bool RunningSystem::stop() {
  if (!server_ || !server_->running()) return true;
  server_->signal(SIGTERM);
  bool ended = server_->wait(30000) == 0;
  // Waits up to 10 s per program; a timeout here does not change the result, which reflects only
  // zelServer's exit code.
  for (const char* program : {"zelEscort", "zelExecJob", "zelJobSession"}) {
    zt::waitUntil([&] { return rp::processesOf(home_.path(std::string("svrbin/") + program)).empty(); }, 10000);
  }
  return ended;
}

int RunningSystem::dispatcherPid() const {
  auto d = rp::processesOf(home_.path("svrbin/zelExecJob"));
  // Several matches also give -1, since no single pid could be chosen.
  return d.size() == 1 ? d[0].pid : -1;
}

Timed timedCall(const std::string& request, int timeoutMs) {
  Timed t;
  t.sent = Clock::now();
  std::string raw = rp::cgiRequest(request, timeoutMs);
  t.answered = Clock::now();
  t.reply = raw.size() >= zel::kHeaderSize ? raw.substr(zel::kHeaderSize) : "";
  return t;
}

bool waitStatus(const zt::TempHome& home, const std::function<bool(const zel::WorkerStatusFile&)>& pred, int timeoutMs,
                zel::WorkerStatusFile* out) {
  zel::WorkerStatusFile f;
  // pred runs only after a successful read, and out stays untouched on timeout.
  bool ok = zt::waitUntil(
      [&] { return zel::readWorkerStatus(home.root().c_str(), &f) == zel::kWorkerStatusOk && pred(f); }, timeoutMs);
  if (ok && out != nullptr) *out = f;
  return ok;
}

int zelStatusExit(const zt::TempHome& home) {
  return zt::runProgram(home.path("svrbin/zelStatus"), {"--json"}, "", {{"ZEL_HOME", home.root()}}, "", 20000).exitCode;
}

bool reaped(int pid) { return !zt::fileExists("/proc/" + std::to_string(pid)); }

}  // namespace faults
