// The programs of the system by name: the file in svrbin/ (cgi-bin/ for the
// gateway) and the name their log lines carry.
#ifndef ZEL_INCLUDE_ZEL_PROGRAMS_H
#define ZEL_INCLUDE_ZEL_PROGRAMS_H

#include <string_view>

namespace zel {

// The service host: its program, its systemd unit (zelServer.service), its
// name in the system log (syslog identifier) and in the log files. Scripts
// that cannot include this spell it out.
constexpr char kServiceName[] = "zelServer";
// Below the installation root, each replaced whole while the service runs:
// its process id (a cheap proof that it runs, checked against
// /proc/PID/exe) and its state word.
constexpr char kServerPidFile[] = "run/zelServer.pid";
constexpr char kServerStateFile[] = "run/zelServer.state";
// The program below the installation root (its presence marks an
// installation).
constexpr char kServiceProgram[] = "svrbin/zelServer";
static_assert(std::string_view(kServiceProgram).substr(7) == kServiceName);
static_assert(std::string_view(kServerPidFile).substr(4, sizeof kServiceName - 1) == kServiceName);
static_assert(std::string_view(kServerStateFile).substr(4, sizeof kServiceName - 1) == kServiceName);
// The caption of the service host's alerts (standard error and syslog).
constexpr char kServiceAlertCaption[] = "zelServer error";
static_assert(std::string_view(kServiceAlertCaption).substr(0, sizeof kServiceName - 1) == kServiceName);

constexpr char kExecJobName[] = "zelExecJob";
constexpr char kJobSessionName[] = "zelJobSession";
constexpr char kGetCsvFileName[] = "zelGetCsvFile";
constexpr char kGatewayName[] = "zelCgiScript";

}  // namespace zel

#endif
