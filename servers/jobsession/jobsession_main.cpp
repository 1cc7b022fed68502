// zelJobSession <index>: one job session worker, started by zelExecJob.
// The shared start-up (start line, installation root, connection file),
// the index, then the server (server.h) until the worker ends.
#include <cstdlib>

#include "server.h"
#include "server_start.h"
#include "worker_log.h"
#include "zel_csvnode.h"
#include "zel_exit.h"

int main(int argc, char** argv) {
  using zel::jobsession::kLog;
  namespace logtext = zel::logtext;

  zel::serverstart::StartSettings start;
  if (!zel::serverstart::beginServer(kLog, start)) return zel::kExitStartFailed;

  const char* indexText = argc > 1 ? argv[1] : nullptr;
  int index = -1;
  if (!zel::jobsession::parseWorkerIndex(indexText, &index)) {
    kLog(logtext::kWorkerIndexNG, indexText != nullptr ? indexText : "");
    return zel::kExitStartFailed;
  }
  // Its buffers (about 20 KB) are kept off the stack, obtained once for
  // the life of the worker.
  static zel::jobsession::Server server(index);
  if (!server.open(start.root(), std::getenv(zel::kCsvAddressEnv))) return zel::kExitStartFailed;
  if (!server.logon(start)) return zel::kExitStartFailed;
  server.run();
  return 0;
}
