// The service control layer: zelServer runs in the foreground under systemd.
// SIGTERM (and SIGINT, for a terminal) is the stop control, SIGUSR1 pause,
// SIGUSR2 continue, SIGHUP reload (systemctl reload: reopen the log files). The signals are blocked and taken
// synchronously by the main loop, so no handler runs at an arbitrary point.
#ifndef ZEL_PLATFORM_PLAT_SERVICE_H
#define ZEL_PLATFORM_PLAT_SERVICE_H

#include <string>

namespace plat {

enum class ServiceControl { kNone = 0, kStop = 1, kPause = 2, kContinue = 3, kReload = 4 };
enum class ServiceState { kStopped = 1, kRunning = 4, kPaused = 7 };

// Blocks the control signals in the calling thread (call it before any other
// thread starts, so all of them inherit the mask). Processes started through
// plat_process get the default mask back.
bool serviceTakeControls();

// Waits up to timeoutMs for the next control; kNone when none came.
ServiceControl serviceWaitControl(int timeoutMs);

// Reports the state: one line on standard error (the journal) and the state
// file, replaced whole ("running", "paused" or "stopped" and a line end).
bool serviceReportState(ServiceState state, const std::string& stateFile);

// The text of a start-up failure for the operator: standard error and syslog.
void serviceAlert(const char* caption, const char* text);

}  // namespace plat

#endif
