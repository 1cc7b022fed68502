// What zelStatus finds out about one installation, and how healthy that is.
#ifndef ZEL_TOOLS_ZELSTATUS_SYSTEM_STATUS_H
#define ZEL_TOOLS_ZELSTATUS_SYSTEM_STATUS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zel_workerstatus.h"

namespace zel::status {

enum class Health { kHealthy = 0, kDegraded = 1, kDown = 2 };

struct ServerInfo {
  bool running = false;
  bool paused = false;
  int pid = 0;
  std::string state;  // the state file's word, or "" when there is none
};

struct ProcessInfo {
  const char* program = "";
  uint16_t port = 0;
  std::vector<int> pids;
  bool listening = false;
  // A log receiver: the records its kept writers reported lost since it
  // started (not sent within their bound); -1 for the other programs.
  long long lostLogRecords = -1;
};

struct DispatcherInfo {
  bool running = false;
  int pid = 0;
  int configured = 0;
  // "ok", "missing" (no status file), "malformed", "stale" (written by a
  // dispatcher that no longer runs)
  std::string file = "missing";
};

struct WorkerInfo {
  zel::WorkerStatus status;
  bool alive = false;
  int64_t stateSeconds = 0;
};

struct QueueInfo {
  bool available = false;
  int32_t waitingRequests = 0, runningRequests = 0, waitingReplies = 0;
  int32_t totalRequests = 0, totalReplies = 0, slotWraps = 0, dataWraps = 0;
  int32_t takeSlot = 0;
  int64_t oldestWaitSeconds = 0;
};

struct Problem {
  std::string code;    // ASCII, stable: for scripts
  std::string detail;  // ASCII: the program, worker or number concerned
};

struct SystemStatus {
  std::string root;
  int64_t nowMs = 0;
  int waitLimitSeconds = 10;
  ServerInfo server;
  std::vector<ProcessInfo> processes;
  DispatcherInfo dispatcher;
  std::vector<WorkerInfo> workers;
  QueueInfo queue;
  std::vector<std::string> recentErrors;  // CP932 lines of the system log
  std::vector<Problem> problems;
  Health health = Health::kHealthy;
};

struct CollectOptions {
  int waitLimitSeconds = 10;
  int queryTimeoutMs = 3000;
  size_t recentErrorLines = 5;
};

SystemStatus collectStatus(const std::string& root, const CollectOptions& options);

// Problems and health from what was collected (separate, so tests can
// judge hand-made states).
void judge(SystemStatus& s);

}  // namespace zel::status

#endif
