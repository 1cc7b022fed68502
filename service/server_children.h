// The four server processes zelServer starts, and the stop sequence that
// asks each of them to finish over its port.
#ifndef ZEL_SERVICE_SERVER_CHILDREN_H
#define ZEL_SERVICE_SERVER_CHILDREN_H

#include <string>

#include "zel_programs.h"

namespace zel::service {

// The children are not supervised; zelServer remembers their pids, to ask
// the log receivers to reopen their files and to stop only what still runs.
class ServerChildren {
 public:
  explicit ServerChildren(std::string root);

  // Started first: the system log receiver, then the CSV file receiver.
  void startReceivers();
  // Then the client-interface server ("ESCORT") and the application log receiver.
  void startEscortAndAplLog();

  // SIGHUP to each log receiver that still runs its program (a pid that
  // has been reused by another process is left alone).
  void reopenLogs();

  // The stop sequence: FINISH__ to zelEscort and zelGetCsvFile, 99999___ to
  // zelAplLog, the STOP line and the stop record to the system log, each a
  // second apart; a step whose program has ended already is left out (a
  // line says so), so no send waits on a port nobody serves. Then every
  // program of the installation gets a few seconds to end, and what is
  // still running (a child that ignored its stop message) is killed, so a
  // stop always ends within seconds and leaves no port taken.
  void stop();

 private:
  struct Child {
    const char* program;
    int pid = 0;
  };

  int start(const char* program, const char* arg = nullptr);
  bool runs(const Child& child) const;
  // A line of the stop: into the system log while its receiver runs, else
  // on standard error (the journal), where no connect can wait.
  void say(const char* text) const;
  // Sends `command` to the child's port when it still runs: true when sent
  // (the pause after it is due).
  bool finish(const Child& child, int port, const char* command) const;
  void endWhatRemains() const;

  std::string root_;
  std::string svrbin_;
  Child logReceive_{"zelLogReceive"};
  Child getCsvFile_{zel::kGetCsvFileName};
  Child escort_{"zelEscort"};
  Child aplLog_{"zelAplLog"};
};

}  // namespace zel::service

#endif
