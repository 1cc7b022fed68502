// The whole system under zelServer for the fault tests: a client that keeps
// timings, the worker status file, and zelStatus's verdict.
#ifndef ZEL_TESTS_FAULTS_FAULTS_SUPPORT_H
#define ZEL_TESTS_FAULTS_FAULTS_SUPPORT_H

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "requestpath_support.h"
#include "test_support.h"
#include "zel_workerstatus.h"

namespace faults {

using Clock = std::chrono::steady_clock;

// zelServer with its children on `workers` workers against the database
// named by the connection file; extra environment for every process.
class RunningSystem {
 public:
  RunningSystem(const zt::TempHome& home, const std::map<std::string, std::string>& env);
  ~RunningSystem();
  bool ready() const { return ready_; }
  // zelServer's stop sequence; true when it ended.
  bool stop();
  int dispatcherPid() const;

 private:
  const zt::TempHome& home_;
  std::unique_ptr<zt::Child> server_;
  bool ready_ = false;
};

struct Timed {
  std::string reply;  // the job reply text ("" when nothing came)
  Clock::time_point sent, answered;
  double seconds() const { return std::chrono::duration<double>(answered - sent).count(); }
};

// One "CGI_REQ_": the job reply text and when it was sent and answered.
Timed timedCall(const std::string& request, int timeoutMs = 60000);

// The worker status file once `pred` holds for it (false after timeoutMs).
bool waitStatus(const zt::TempHome& home, const std::function<bool(const zel::WorkerStatusFile&)>& pred, int timeoutMs,
                zel::WorkerStatusFile* out = nullptr);

// zelStatus --json of the installation: its exit code (0 healthy, 1
// degraded, 2 down).
int zelStatusExit(const zt::TempHome& home);

// True once /proc has no entry for pid: ended and reaped.
bool reaped(int pid);

}  // namespace faults

#endif
