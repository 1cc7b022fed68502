// zelEscort as a whole: start-up, the reception (accepts, reads and hands
// each connection to a session thread: reception.h), and the end.
//
// Threads: the main thread (start-up, then the reception) and one detached
// thread per session entry, started before the listener serves and kept for
// the life of the process (session_table.h). The stop ("FINISH__") runs in a session thread: it
// marks the server stopping and shuts the listener down; the main thread's
// accept then fails, and the main thread closes the creator handles of the
// kernel objects (removing their names), freezes the log and ends the
// process. Session threads still waiting are cut off by the exit; they wait
// on handles of their own, so closing the creator handles cannot pull
// memory from under them.
#ifndef ZEL_SERVERS_ESCORT_SERVER_H
#define ZEL_SERVERS_ESCORT_SERVER_H

#include <atomic>
#include <memory>
#include <string>

#include "access_policy.h"
#include "escort_log.h"
#include "plat_fd.h"
#include "plat_sync.h"
#include "reception.h"
#include "session_table.h"
#include "worker_notes.h"

namespace zel::escort {

class Server {
 public:
  // The whole life of the process; the exit status (always 0).
  int run(int argc, char** argv);

  EscortLog& log() { return log_; }
  SessionTable& table() { return table_; }
  // zelShmSem as the sessions use it: opened once, never closed, so a
  // session still running at the stop keeps a valid handle.
  plat::NamedSemaphore& shmLock() { return shmLock_; }
  // Who may send which command; read once at start.
  const zel::access::Policy& policy() const { return policy_; }
  zel::access::RefusalLog& refusals() { return refusals_; }
  // How long a client may take to send a whole message (read at start).
  int readDeadlineMs() const { return readDeadlineMs_; }
  // How long a job request may wait for a worker from its accept (ms, read
  // at start); a request a worker has taken is waited for without limit.
  int queueWaitMs() const { return queueWaitMs_; }
  // How long a session waits for zelShmSem before it gives the request up.
  int lockWaitMs() const { return lockWaitMs_; }
  // Watches the clients of the sessions that wait for a reply.
  Reception& reception() { return *reception_; }
  WorkerNotes& workerNotes() { return workerNotes_; }

  // The first caller gets true and owns the stop; later callers get false.
  bool beginStop() { return !stopping_.exchange(true); }
  bool stopping() const { return stopping_.load(); }
  // Wakes the listener, which then ends the process.
  void wakeListener();
  bool listenerWoken() const { return listenerWoken_.load(); }

 private:
  bool startUp();
  void loadPolicy();
  bool openListener();
  bool createQueueAndObjects();
  void startDispatcher();
  void serve();
  bool startSessionThreads();
  [[noreturn]] void endProcess();

  std::string root_;
  zel::access::Policy policy_;
  zel::access::RefusalLog refusals_;
  EscortLog log_;
  SessionTable table_;
  WorkerNotes workerNotes_;
  plat::NamedSemaphore shmSemaphore_;  // creator handle, closed at the stop
  plat::NamedSemaphore shmLock_;       // the sessions' handle
  plat::Fd listener_;                  // open until the process ends, so a wake never meets a reused descriptor
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listenerWoken_{false};
  int readDeadlineMs_ = 0;
  int queueWaitMs_ = 0;
  int lockWaitMs_ = 0;
  std::unique_ptr<Reception> reception_;
};

}  // namespace zel::escort

#endif
