// zelJobSession as a whole: one database session that runs queued requests
// as stored-procedure calls. The server opens what the worker needs, logs
// on, and then loops: wait for a count of zelJobSem (one per queued request
// or stop order; whichever free worker it wakes takes the oldest), serve it
// (session.h), and on the way out of that either wait again, reconnect,
// stop or end.
//
// The dispatcher's end: a second thread waits on the job pipe (job_pipe.h)
// for its end, so the wait on zelJobSem needs no slices. One word, phase_,
// says where the main thread is: asleep on zelJobSem (the watcher then ends
// the process at once, after the stop line), serving (the watcher marks it
// ending, and the main thread ends after the job or the reconnection's
// pause), or stopping on a stop order (the main thread logs its own stop).
// A count taken while the watcher ends the process is released again.
// Reconnecting: a job that found the database session broken leaves the
// worker answering "RCON"; it then reconnects with a back-off (1 s,
// doubling, at most 4 s, so a database that is back, or a standby promoted
// in its place, is used again within about 4 s), watching its pipe
// meanwhile, and answers its index once the session is back.
//
// Stop: the stop order taken from the queue is answered "STOP", which the
// dispatcher reads before the database session ends.
#ifndef ZEL_SERVERS_JOBSESSION_SERVER_H
#define ZEL_SERVERS_JOBSESSION_SERVER_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "csv_node.h"
#include "job_note.h"
#include "job_pipe.h"
#include "plat_sync.h"
#include "server_start.h"
#include "session.h"

namespace zel::jobsession {

// The worker index from the command line: 0 .. kWorkerMax - 1, digits only.
[[nodiscard]] bool parseWorkerIndex(const char* text, int* index);

class Server {
 public:
  explicit Server(int index)
      : index_(index), pipe_(index), note_(index), csv_(index), session_(index, note_, csv_) {}

  // Everything the worker opens before its logon: the job pipe, zelJobSem,
  // the queue lock and session events, the note and the cancel watch. `csvAddress`:
  // this node's address for CSV files (csv_node.h), may be null. False when
  // the worker cannot serve (logged).
  [[nodiscard]] bool open(const std::string& root, const char* csvAddress);
  // The database logon with the connection file's settings; the password
  // is wiped right after it. False when it failed (logged, stop line too).
  [[nodiscard]] bool logon(zel::serverstart::StartSettings& settings);
  // Serves requests until the worker ends.
  void run();

 private:
  enum Phase : int { kServing, kWaiting, kEnding, kStopping };

  // Waits for a count of zelJobSem, noted (job_note.h); false when the
  // worker ends instead (the dispatcher has gone, or the wait failed; the
  // stop line logged).
  [[nodiscard]] bool awaitCount();
  // The watcher thread: the pipe's end ends the worker.
  void watchPipe();
  // The reconnection's pause; false when the worker is to end.
  [[nodiscard]] bool pauseUnlessEnding(int ms);
  // Answers "RCON" and reconnects; false when the worker ends.
  [[nodiscard]] bool reconnect();
  void stop();

  int index_;
  JobPipe pipe_;
  JobNote note_;
  CsvNode csv_;
  plat::NamedSemaphore jobSem_;
  Session session_;
  std::atomic<int> phase_{kServing};
  std::mutex endMutex_;  // with endChanged_: the pause's wake-up when ending
  std::condition_variable endChanged_;
};

}  // namespace zel::jobsession

#endif
