// Log receiver (zelLogReceive, zelAplLog: receiver_config.h): appends each
// log record that arrives on its port as one line to its log file, until the
// stop record (server.h). Exits with status 0 once it served, with the
// start failure status when it could not start.
#include <cerrno>
#include <string>
#include <vector>

#include "access_policy.h"
#include "log_file.h"
#include "plat_fd.h"
#include "plat_path.h"
#include "plat_poll.h"
#include "receiver_config.h"
#include "server.h"
#include "zel_access.h"
#include "zel_exit.h"
#include "zel_logrecord.h"
#include "zel_logtext_access.h"

namespace zel::logreceive {
namespace {

namespace accesstext = zel::logtext::access;

// Read once: the accounts that may write and stop are fixed for the run.
// Without a readable root owner only root is served.
void loadPolicy(const std::string& root, LogFile& log, zel::access::Policy& policy) {
  std::vector<std::string> warnings;
  if (!policy.load(root, &warnings)) {
    log.ownLinef(accesstext::kRootOwnerNG, errno);
    policy.set(0, {}, {});
  }
  for (const std::string& w : warnings) log.ownLinef(accesstext::kAccessFileWarning, zel::kAccessFileRel, w.c_str());
}

// false: the receiver could not start.
[[nodiscard]] bool run() {
  std::string root;
  if (!plat::installRoot(root)) return false;
  // Before anything else, so a SIGHUP never ends us.
  plat::Fd hangup;
  (void)plat::hangupDescriptor(hangup);
  LogFile log;
  if (!log.open(plat::homePath(root, kFile), kName)) return false;
  log.ownLine(zel::kLogStartText);

  zel::access::Policy policy;
  Server server(log, plat::readDeadlineMs(), policy);
  if (!server.listen()) return false;
  loadPolicy(root, log, policy);
  server.serve(hangup);
  return true;
}

}  // namespace
}  // namespace zel::logreceive

int main() { return zel::logreceive::run() ? zel::kExitOk : zel::kExitStartFailed; }
