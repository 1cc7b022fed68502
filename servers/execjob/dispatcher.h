// The job dispatcher: the supervisor of the workers. n pipe threads, one
// per worker, a main thread that answers requests while no worker can
// serve, and a publisher of the worker table for zelStatus.
//
// DESIGN. The workers take their requests themselves: each free worker
// waits on zelJobSem, and the one a count wakes takes the oldest request
// from the queue (or the stop order). So a request crosses no thread of the
// dispatcher on its way to a worker, and the worker says nothing on its
// pipe after a request. The pipe only carries what the dispatcher must
// know: "RCON" (reconnecting), the index (free again after a
// reconnection), "STOP" (the stop order taken: the dispatcher ends), and
// its end (the worker has ended). Busy or idle is read from the worker's
// note by the publisher. The worker table (worker_table.h) is the only
// state that threads share, under its one mutex. The process ends with
// std::_Exit from whichever thread ends it (a "STOP" answer, a stop order
// the dispatcher took itself, a main-thread failure): pipe threads may be
// blocked at that moment, so no static destructors may run under them.
//
// Supervision. Pipe thread i keeps worker i alive: it waits on the pipe
// alone, idle or busy, so a worker's end is seen at once (end of file). It
// then retires the entry, reaps the process, logs how it ended, answers
// "NG" to a request the worker held (zel_workerjobs.h) or releases again a
// count of zelJobSem it had taken and not yet used, and starts a
// replacement after a back-off: 1 s, doubling to 30 s, back to 1 s once a
// worker has served for a minute.
#ifndef ZEL_SERVERS_EXECJOB_DISPATCHER_H
#define ZEL_SERVERS_EXECJOB_DISPATCHER_H

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "plat_fd.h"
#include "plat_shm.h"
#include "plat_sync.h"
#include "worker_table.h"
#include "zel_objects.h"
#include "zel_workerjobs.h"

namespace zel::execjob {

// Pause between worker starts, and before waiting for a started worker.
constexpr int kStartPauseMs = 100;
constexpr int kConnectPauseMs = 500;
// A thread that waits for the process's end sleeps this long at a time.
constexpr int kEndGuardMs = 1000;
// Slices of the wait for a worker to connect; between them the dispatcher
// looks whether the worker process has ended before it connected.
constexpr int kConnectSliceMs = 500;
// A worker whose pipe closed is ending; it is reaped within this time, or
// killed.
constexpr int kReapWaitMs = 2000;
// Slices of the main thread's waits; between them the dispatcher checks
// that the client-interface server (the owner of zelJobSem) is still alive.
constexpr int kJobSemSliceMs = 1000;
// Restart back-off of a worker: first, ceiling, and the time of health that
// resets it.
constexpr int kRestartFirstMs = 1000;
constexpr int kRestartMaxMs = 30000;
constexpr int kHealthyResetMs = 60000;
// The status file is written at most this often, and the workers' notes
// (busy or idle) are read this often.
constexpr int kPublishIntervalMs = 100;

class Dispatcher {
 public:
  Dispatcher(std::string root, int count);

  // Creates the area where workers note the request they hold. False when
  // another live dispatcher of this installation has it.
  [[nodiscard]] bool createJobNotes();
  // Opens zelJobSem. False when it cannot be (logged).
  [[nodiscard]] bool openJobSemaphore();
  // Starts the pipe threads, kStartPauseMs apart, and the publisher. They
  // run detached.
  void startWorkers();
  // The main thread from here on: while no worker can serve, takes the
  // counts of zelJobSem and answers each waiting request NG at once (a stop
  // order taken so ends the dispatcher); ends the dispatcher once zelJobSem
  // is gone.
  [[noreturn]] void run();
  // Ends the process with exit code 0, after the stop line if asked for,
  // and removes the pipe files, the status file and the note area. Only the
  // first thread to get here ends it; any other waits for the end.
  [[noreturn]] void end(bool logStopLine);

 private:
  enum class Answer { kFree, kStop, kReconnecting };

  // A worker process on its way up: the pipe's listener and the process.
  struct Launch {
    plat::Fd listener;
    int pid = -1;          // the process while it runs unreaped
    bool started = false;  // the table has its pid
  };

  void pipeThread(int index);
  // One worker process from start to end; returns how long it served (ms
  // since it connected), -1 when it never connected.
  [[nodiscard]] int64_t runWorker(int index, bool firstStart);
  // The steps of runWorker. Each failed step is logged and leaves the
  // launch for abandonLaunch.
  [[nodiscard]] bool listenForWorker(int index, Launch& launch);
  [[nodiscard]] bool startWorkerProcess(int index, bool firstStart, Launch& launch);
  [[nodiscard]] bool acceptWorker(int index, Launch& launch, plat::Fd& pipe);
  // Undoes what a failed launch left (pipe file, process) and retires the entry.
  void abandonLaunch(int index, Launch& launch);
  // The worker has connected: the entry is free.
  void enterService(int index, Launch& launch);
  // Reads the worker's messages until it ends (the "STOP" answer ends the
  // process instead).
  void serveWorker(int index, const plat::Fd& pipe);
  // Ends the dispatcher when zelJobSem is gone (its owner has ended).
  void checkJobSemaphoreOwner();
  // What a message of the worker says.
  [[nodiscard]] static Answer answerOf(const char* message, size_t got);
  void workerEnded(int index, int pid);
  void publisher();
  zel::WorkerJob* note(int index);

  std::string root_;
  WorkerTable table_;
  std::array<std::string, zel::kWorkerMax> pipePaths_;
  plat::SharedMemory notes_;
  plat::NamedSemaphore jobSem_;  // opened before the workers start, kept
  std::mutex publishMutex_;  // the file's writes and its removal at the end
  std::atomic<bool> ending_{false};
};

}  // namespace zel::execjob

#endif
