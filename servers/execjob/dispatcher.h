// The job dispatcher: n pipe threads, one per worker, and the main thread's
// choice of a free worker for each count of zelJobSem.
//
// DESIGN. The worker table (worker_table.h) is the only state that threads
// share, under its one mutex. Entry i's job event and pipe belong to pipe
// thread i; the main thread (or a pipe thread passing a wake-up on) only sets
// the event of an entry it has just chosen. The process ends with
// std::_Exit from whichever thread ends it (a "STOP" answer, a main-thread
// failure, no live worker): pipe threads may be blocked at that moment, so no
// static destructors may run under them.
#ifndef DISPATCHER_H
#define DISPATCHER_H

#include <array>
#include <atomic>
#include <string>

#include "job_event.h"
#include "worker_table.h"
#include "zel_objects.h"

namespace execjob {

// Pause between worker starts, and before waiting for a started worker.
constexpr int kStartPauseMs = 100;
constexpr int kConnectPauseMs = 500;
// While no entry is free the choice waits for one to be freed; this only
// bounds one wait (a guard), it is no poll: a freed entry wakes it at once.
constexpr int kChooseGuardMs = 1000;
// Slices of the wait for a worker to connect; between them the dispatcher
// looks whether the worker process has ended before it connected.
constexpr int kConnectSliceMs = 500;
// A wake-up write finds at most one message in flight: it never waits
// under normal operation, so this limit only catches a wedged peer.
constexpr int kWakeWriteLimitMs = 10000;
// How long a retired worker's ending is awaited to reap it.
constexpr int kReapWaitMs = 200;
// Slices of the wait on zelJobSem; between them the dispatcher checks that
// the client-interface server (the owner of zelJobSem) is still alive.
constexpr int kJobSemSliceMs = 1000;

class Dispatcher {
 public:
  Dispatcher(std::string root, int count);

  // Starts the pipe threads, kStartPauseMs apart. They run detached.
  void startWorkers();
  // Takes one count's wake-up to the lowest free worker, waiting while all
  // are busy. False when no worker is left alive.
  bool dispatchOne();
  // Ends the process with exit code 0, after the stop line if asked for,
  // and removes the pipe files. Only the first thread to get here ends it;
  // any other waits for the end.
  [[noreturn]] void end(bool logStopLine);
  // No live worker is left: logs it and ends.
  [[noreturn]] void endNoWorker();

 private:
  void pipeThread(int index);
  void retire(int index);

  std::string root_;
  WorkerTable table_;
  std::array<JobEvent, zel::kWorkerMax> events_;
  std::array<std::string, zel::kWorkerMax> pipePaths_;
  std::atomic<bool> ending_{false};
};

}  // namespace execjob

#endif
