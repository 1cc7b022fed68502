// The job dispatcher: n pipe threads, one per worker, the main thread's
// choice of a free worker for each count of zelJobSem, and a publisher of
// the worker table for zelStatus.
//
// DESIGN. The worker table (worker_table.h) is the only state that threads
// share, under its one mutex, besides each entry's pipe lent for wake-ups.
// Entry i's pipe belongs to pipe thread i, which reads the answers; whoever
// chooses the entry (the main thread, or a pipe thread passing a wake-up on)
// marks it woken in the table and then writes the wake-up into the pipe
// itself, so a request crosses no thread of the dispatcher on its way to
// the worker. The pipe is lent for that write under the entry's wake lock,
// which its pipe thread takes to withdraw it before closing it. The mark
// comes first: a pipe thread that finds its entry woken knows that what the
// pipe brings is the answer, however soon the worker gives it. The process
// ends with std::_Exit from whichever thread ends it (a "STOP" answer, a
// stop order the dispatcher took itself, a main-thread failure): pipe
// threads may be blocked at that moment, so no static destructors may run
// under them.
//
// Supervision. Pipe thread i keeps worker i alive: it waits on the pipe
// alone, idle or busy, so a worker's end is seen at once (end of file), not
// at the next wake-up. It then retires the entry (never chosen again), reaps
// the process, logs how it ended, answers
// "NG" to a request the worker held (zel_workerjobs.h) or passes the wake-up
// on when it held none, and starts a replacement after a back-off: 1 s,
// doubling to 30 s, back to 1 s once a worker has served for a minute.
#ifndef ZEL_SERVERS_EXECJOB_DISPATCHER_H
#define ZEL_SERVERS_EXECJOB_DISPATCHER_H

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "plat_fd.h"
#include "plat_shm.h"
#include "worker_table.h"
#include "zel_objects.h"
#include "zel_workerjobs.h"

namespace zel::execjob {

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
// A worker whose pipe closed is ending; it is reaped within this time, or
// killed.
constexpr int kReapWaitMs = 2000;
// Slices of the wait on zelJobSem; between them the dispatcher checks that
// the client-interface server (the owner of zelJobSem) is still alive.
constexpr int kJobSemSliceMs = 1000;
// Restart back-off of a worker: first, ceiling, and the time of health that
// resets it.
constexpr int kRestartFirstMs = 1000;
constexpr int kRestartMaxMs = 30000;
constexpr int kHealthyResetMs = 60000;
// The status file is written at most this often.
constexpr int kPublishIntervalMs = 100;

class Dispatcher {
 public:
  Dispatcher(std::string root, int count);

  // Creates the area where workers note the request they hold. False when
  // another live dispatcher of this installation has it.
  [[nodiscard]] bool createJobNotes();
  // Starts the pipe threads, kStartPauseMs apart, and the publisher. They
  // run detached.
  void startWorkers();
  // Takes one count's wake-up to the lowest free worker, waiting while all
  // are busy. When no worker can serve, the waiting request is answered NG
  // at once (a stop order taken so ends the dispatcher).
  void dispatchOne();
  // Ends the process with exit code 0, after the stop line if asked for,
  // and removes the pipe files, the status file and the note area. Only the
  // first thread to get here ends it; any other waits for the end.
  [[noreturn]] void end(bool logStopLine);

 private:
  enum class Answer { kFree, kStop, kReconnecting, kBroken };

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
  // The worker has connected: its pipe is lent for wake-ups, the entry free.
  void enterService(int index, Launch& launch, const plat::Fd& pipe);
  // Reads the worker's answers until it ends (the "STOP" answer ends the
  // process instead).
  void serveWorker(int index, const plat::Fd& pipe);
  // The answer to a wake-up (end of file or a failed read: kBroken); a
  // reconnecting worker is followed until it is free again or gone.
  [[nodiscard]] Answer awaitAnswer(int index, const plat::Fd& pipe);
  [[nodiscard]] Answer followReconnection(int index, const plat::Fd& pipe);
  // Writes the wake-up to the chosen entry's worker (after marking it woken).
  // A failed write breaks the pipe, so its thread sees the worker as ended
  // and passes the wake-up on.
  void wake(int index);
  // Lends the pipe for wake-ups (nullptr: withdraws it).
  void lendPipe(int index, const plat::Fd* pipe);
  // What the worker's answer to the chooser's wake-up says.
  [[nodiscard]] static Answer answerOf(const char* message, size_t got);
  void workerEnded(int index, int pid);
  void publisher();
  zel::WorkerJob* note(int index);

  std::string root_;
  WorkerTable table_;
  std::array<std::mutex, zel::kWorkerMax> wakeLocks_;
  std::array<const plat::Fd*, zel::kWorkerMax> wakePipes_{};  // guarded by wakeLocks_[i]
  std::array<std::string, zel::kWorkerMax> pipePaths_;
  plat::SharedMemory notes_;
  std::mutex publishMutex_;  // the file's writes and its removal at the end
  std::atomic<bool> ending_{false};
};

}  // namespace zel::execjob

#endif
