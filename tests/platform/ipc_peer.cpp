// The other process of the pipe, process and service tests, started as a
// program on every system. Roles:
//   args <file> <arg>...     writes each argument as "<length>:<bytes>\n"
//   exit <code>              ends with that status
//   sleep                    waits until it is killed
//   stdout <text>            writes text to standard output
//   pipe-echo <path>         connects to the job pipe, sends "hello", then
//                            sends back each message it reads until the end
//   service <state file>     runs the service control loop until the stop
// Without arguments, as the service manager starts it, it is the service
// with the state file that its setting ZEL_IPC_PEER_SERVICE names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_file.h"
#include "plat_pipe.h"
#include "plat_service.h"
#include "plat_time.h"

namespace {

int writeArgs(int argc, char** argv) {
  std::string out;
  for (int i = 3; i < argc; ++i) out += std::to_string(std::strlen(argv[i])) + ":" + argv[i] + "\n";
  return plat::replaceFileWhole(argv[2], out) ? 0 : 1;
}

int pipeEcho(const char* path) {
  plat::Fd pipe;
  if (!plat::pipeConnect(path, pipe)) return 1;
  if (plat::pipeWrite(pipe, "hello", 5, 5000) != plat::PipeResult::kOk) return 2;
  char buf[256];
  for (;;) {
    size_t got = 0;
    plat::PipeResult r = plat::pipeRead(pipe, buf, sizeof buf, got, 10000);
    if (r == plat::PipeResult::kBroken) return 0;
    if (r != plat::PipeResult::kOk) return 3;
    if (plat::pipeWrite(pipe, buf, got, 5000) != plat::PipeResult::kOk) return 4;
  }
}

// stateFile null: the one ZEL_IPC_PEER_SERVICE names, read once the
// controls are taken (a service gets its settings then).
int runService(const char* stateArg) {
  if (!plat::serviceTakeControls()) return 1;
  const char* fromEnv = std::getenv("ZEL_IPC_PEER_SERVICE");
  if (stateArg == nullptr && fromEnv == nullptr) return 65;
  const std::string stateFile = stateArg != nullptr ? stateArg : fromEnv;
  plat::serviceReportState(plat::ServiceState::kRunning, stateFile);
  for (;;) {
    switch (plat::serviceWaitControl(200)) {
      case plat::ServiceControl::kStop: plat::serviceReportState(plat::ServiceState::kStopped, stateFile); return 0;
      case plat::ServiceControl::kPause: plat::serviceReportState(plat::ServiceState::kPaused, stateFile); break;
      case plat::ServiceControl::kContinue: plat::serviceReportState(plat::ServiceState::kRunning, stateFile); break;
      default: break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (argc == 1) return runService(nullptr);
  if (role == "args" && argc >= 3) return writeArgs(argc, argv);
  if (role == "exit" && argc == 3) return std::atoi(argv[2]);
  if (role == "sleep") {
    for (;;) plat::sleepMs(1000);
  }
  if (role == "stdout" && argc == 3) {
    std::fputs(argv[2], stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (role == "pipe-echo" && argc == 3) return pipeEcho(argv[2]);
  if (role == "service" && argc == 3) return runService(argv[2]);
  std::fprintf(stderr, "usage: ipc_peer args|exit|sleep|stdout|pipe-echo|service ...\n");
  return 64;
}
