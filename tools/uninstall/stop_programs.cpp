#include "stop_programs.h"

#include <cstdio>

#include "plat_file.h"
#include "plat_path.h"
#include "plat_procinfo.h"
#include "plat_time.h"
#include "zel_programs.h"

namespace zel::uninstall {

namespace {

// After zelServer's end, the dispatcher and the workers follow their stop
// order within moments.
constexpr int kAfterServerWaitMs = 10000;
constexpr int kTermWaitMs = 10000;
constexpr int kKillWaitMs = 5000;
constexpr int kPollMs = 100;

std::vector<int> waitForEnd(const std::string& root, int timeoutMs) {
  const int64_t deadline = plat::monotonicMs() + timeoutMs;
  std::vector<int> left = installationProcesses(root);
  while (!left.empty() && plat::monotonicMs() < deadline) {
    plat::sleepMs(kPollMs);
    left = installationProcesses(root);
  }
  return left;
}

// The web server starts a FastCGI gateway again as soon as it ends, for as
// long as its program is there: the programs of cgibin that run are
// removed first, so that what is stopped stays stopped.
void removeRunningGateways(const std::string& root) {
  const std::string cgibin = plat::canonicalPath(plat::homePath(root, "cgibin"));
  for (int pid : plat::processesInFolder(cgibin)) {
    const std::string program = cgibin + "/" + plat::programName(pid);
    if (plat::removeFile(program)) std::fprintf(stderr, "%sを削除しました。(pid %d が実行中)\n", program.c_str(), pid);
  }
}

}  // namespace

std::vector<int> installationProcesses(const std::string& root) {
  std::vector<int> pids = plat::processesInFolder(plat::canonicalPath(plat::homePath(root, "svrbin")));
  for (int pid : plat::processesInFolder(plat::canonicalPath(plat::homePath(root, "cgibin")))) pids.push_back(pid);
  return pids;
}

std::vector<int> stopInstallation(const std::string& root, int stopWaitMs) {
  std::vector<int> left = installationProcesses(root);
  if (left.empty()) return left;
  std::fputs("動いているプログラムを停止します。\n", stderr);
  removeRunningGateways(root);
  const std::string server = plat::canonicalPath(plat::homePath(root, "svrbin")) + "/" + zel::kServiceName;
  bool serverAsked = false;
  for (int pid : plat::processesOfProgram(server)) {
    std::fprintf(stderr, "%sを停止します。(pid %d)\n", zel::kServiceName, pid);
    serverAsked = plat::signalStop(pid) || serverAsked;
  }
  if (serverAsked) {
    const int64_t deadline = plat::monotonicMs() + stopWaitMs;
    while (!plat::processesOfProgram(server).empty() && plat::monotonicMs() < deadline) plat::sleepMs(kPollMs);
    left = waitForEnd(root, kAfterServerWaitMs);
  }
  if (!left.empty()) {
    for (int pid : left) {
      std::fprintf(stderr, "%sを終了させます。(pid %d, SIGTERM)\n", plat::programName(pid).c_str(), pid);
      (void)plat::signalStop(pid);  // one already gone is what the wait below wants
    }
    left = waitForEnd(root, kTermWaitMs);
  }
  if (!left.empty()) {
    for (int pid : left) {
      std::fprintf(stderr, "%sを強制終了します。(pid %d, SIGKILL)\n", plat::programName(pid).c_str(), pid);
      (void)plat::signalKill(pid);
    }
    left = waitForEnd(root, kKillWaitMs);
  }
  if (left.empty()) std::fputs("すべてのプログラムが終了しました。\n", stderr);
  return left;
}

}  // namespace zel::uninstall
