// The four server processes zelServer starts, and the stop sequence that
// asks each of them to finish over its port.
#ifndef ZEL_SERVICE_SERVER_CHILDREN_H
#define ZEL_SERVICE_SERVER_CHILDREN_H

#include <string>

namespace zel::service {

// The children are not supervised; zelServer remembers only the pids of
// the two log receivers, to ask them to reopen their files.
class ServerChildren {
 public:
  explicit ServerChildren(std::string root) : root_(std::move(root)) {}

  // Started first: the system log receiver, then the CSV file receiver.
  void startReceivers();
  // Then the client-interface server ("ESCORT") and the application log receiver.
  void startEscortAndAplLog();

  // SIGHUP to each log receiver that still runs its program (a pid that
  // has been reused by another process is left alone).
  void reopenLogs();

 private:
  int start(const char* program, const char* arg = nullptr);

  std::string root_;
  int logReceivePid_ = 0;
  int aplLogPid_ = 0;
};

// FINISH__ to 10012 and 10011, 99999___ to 10013, the STOP line and the stop
// record to the system log, each a second apart. A send that fails is
// logged by the sender and the sequence goes on.
void runStopSequence();

}  // namespace zel::service

#endif
