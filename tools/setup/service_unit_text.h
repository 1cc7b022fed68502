// The unit file of the zelServer service, from the template that ships in
// svrbin (zelServer.service.in).
#ifndef ZEL_TOOLS_SETUP_SERVICE_UNIT_TEXT_H
#define ZEL_TOOLS_SETUP_SERVICE_UNIT_TEXT_H

#include <string>

#include "zel_programs.h"

namespace zel::setup {

using zel::kServiceName;
constexpr char kUnitTemplate[] = "svrbin/zelServer.service.in";

// Fills the template: @ENVIRONMENT@ with ZEL_HOME and one
// Environment= line per database setting of this process's environment
// (PGHOST, PGPORT, PGSERVICEFILE, ZEL_PG_CLIENT_ENCODING, the database
// waits ZEL_PG_CALL_WAIT and ZEL_PG_CONNECT_TIMEOUT), so the service
// reaches the database that setup reached, and @EXEC_START@ with the
// program. Values are quoted and escaped for systemd. False when a value cannot be written into a unit (a line break).
// With a service account, User=, Group= and UMask=0027 come first: the
// service and the files it makes (logs, CSV files) are closed to others.
[[nodiscard]] bool makeUnitText(const std::string& templ, const std::string& root, std::string& out,
                                const std::string& user = "", const std::string& group = "");

}  // namespace zel::setup

#endif
