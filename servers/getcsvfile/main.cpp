// zelGetCsvFile: writes the CSV files that stored procedures send through
// zelRpcCom (server.h: the listeners; session.h: one sender and its file).
// The start-up reads the installation, the node's address and the access
// settings, then serves until "FINISH__". Exits with status 0 after the
// stop, with the start failure status when it could not start or a
// listener failed.
#include <cstdlib>
#include <string>
#include <vector>

#include "csv_file.h"
#include "plat_net.h"
#include "plat_path.h"
#include "server.h"
#include "zel_access.h"
#include "zel_csvnode.h"
#include "zel_exit.h"
#include "zel_logrecord.h"
#include "zel_logtext_access.h"
#include "zel_logtext_getcsvfile.h"

namespace zel::csv {
namespace {

namespace logtext = zel::logtext::getcsvfile;
namespace accesstext = zel::logtext::access;

Settings readSettings() {
  Settings s;
  if (!plat::installRoot(s.root)) kLog.line(logtext::kHomeNG);
  s.folder = dataFolder(s.root);
  // A loopback address adds nothing: 127.0.0.1 is always listened on.
  if (const char* a = std::getenv(zel::kCsvAddressEnv); a != nullptr && *a != '\0' && !plat::isLoopbackAddress(a)) {
    s.address = a;
  }
  s.deadlineMs = plat::readDeadlineMs();
  // A setting's path is taken as it is when absolute, else below the root.
  const auto file = [&](const char* env, const char* fallback) {
    const char* v = std::getenv(env);
    const std::string path = v != nullptr && *v != '\0' ? v : fallback;
    return path[0] == '/' || s.root.empty() ? path : s.root + "/" + path;
  };
  s.tlsCert = file(zel::kCsvTlsCertEnv, zel::kCsvTlsCertDefault);
  s.tlsKey = file(zel::kCsvTlsKeyEnv, zel::kCsvTlsKeyDefault);
  s.tlsCa = file(zel::kCsvTlsCaEnv, zel::kCsvTlsCaDefault);
  return s;
}

// Read once. Without a root (logged by readSettings) or its owner, only
// root is served.
void loadPolicy(const std::string& root, zel::access::Policy& policy) {
  std::vector<std::string> warnings;
  if (root.empty()) {
    policy.set(0, {}, {});
  } else if (!policy.load(root, &warnings)) {
    kLog.line(logtext::kRootOwnerNG);
    policy.set(0, {}, {});
  }
  for (const std::string& w : warnings) kLog(accesstext::kAccessFileWarning, zel::kAccessFileRel, w.c_str());
}

}  // namespace
}  // namespace zel::csv

int main() {
  zel::csv::kLog.line(zel::kLogStartText);
  // Static: a session thread that counted itself out may still be leaving
  // the server's lock when run() returns and main ends.
  static zel::csv::Server server(zel::csv::readSettings());
  zel::csv::loadPolicy(server.settings().root, server.policy());
  return server.run() ? zel::kExitOk : zel::kExitStartFailed;
}
