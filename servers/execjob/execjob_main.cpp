// zelExecJob: owns the job session workers and turns every count of
// zelJobSem into a wake-up of exactly one free worker.
#include <cerrno>

#include "dispatcher.h"
#include "server_start.h"
#include "plat_sync.h"
#include "zel_coninf.h"
#include "zel_exit.h"
#include "zel_limits.h"
#include "zel_objects.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace {
// The dispatcher's lines: system log, under the program's name.
namespace logtext = zel::logtext;
constexpr zel::Logger kLog{zel::kExecJobName};
}  // namespace

int main() {
  zel::serverstart::StartSettings start;
  if (!zel::serverstart::beginServer(kLog, start)) return zel::kExitStartFailed;
  // Only the connection count is needed here.
  start.wipePassword();
  const zel::ConInfFields& conInf = start.conInf();

  // The writers never store a count outside 1..10; a file that does is
  // refused as a whole rather than cut to size.
  long count = zel::conInfLeadingNumber(conInf.connection);
  if (count < zel::kWorkerMin || count > zel::kWorkerMax) {
    kLog(logtext::kConnectionCountNG, conInf.connection);
    return zel::kExitStartFailed;
  }

  // Lives until the process ends: the pipe threads use it, and every way
  // out from here ends the process without returning.
  static zel::execjob::Dispatcher dispatcher(start.root(), static_cast<int>(count));
  if (!dispatcher.createJobNotes()) dispatcher.end(false);
  dispatcher.startWorkers();

  plat::NamedSemaphore jobSem;
  if (!jobSem.open(zel::kJobSemName)) {
    kLog(logtext::kSemaphoreOpenNG, errno, zel::kJobSemName);
    dispatcher.end(false);
  }
  for (;;) {
    plat::WaitResult w = jobSem.wait(zel::execjob::kJobSemSliceMs);
    if (w == plat::WaitResult::kTimeout) {
      // zelJobSem lives as long as the client-interface server. Once that
      // has gone, no count will ever come: end rather than linger with the
      // workers' database sessions.
      plat::NamedSemaphore probe;
      if (!probe.open(zel::kJobSemName) && errno == ENOENT) {
        kLog(logtext::kSemaphoreOpenNG, errno, zel::kJobSemName);
        dispatcher.end(true);
      }
      continue;
    }
    if (w != plat::WaitResult::kSignaled) {
      kLog(logtext::kJobSemWaitNG, errno);
      dispatcher.end(false);
    }
    dispatcher.dispatchOne();
  }
}
