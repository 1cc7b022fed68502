// Ends every program of an installation before its files go: zelServer's
// own stop sequence first, then what is left, by signal.
#ifndef ZEL_TOOLS_UNINSTALL_STOP_PROGRAMS_H
#define ZEL_TOOLS_UNINSTALL_STOP_PROGRAMS_H

#include <string>
#include <vector>

namespace zel::uninstall {

// Processes whose program lies in svrbin or cgibin of root.
std::vector<int> installationProcesses(const std::string& root);

// Stops them and waits: SIGTERM to zelServer (its stop sequence ends the
// servers, the dispatcher and the workers), up to stopWaitMs for it to end
// and a little longer for the rest; then SIGTERM to each one left, then
// SIGKILL. Prints what it does.
// Returns the processes still running at the end (none on success).
[[nodiscard]] std::vector<int> stopInstallation(const std::string& root, int stopWaitMs);

}  // namespace zel::uninstall

#endif
