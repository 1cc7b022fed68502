// zelJobSession as a whole: one database session that runs queued requests
// as stored-procedure calls, woken one request at a time over its job pipe
// (job_pipe.h). The server opens what the worker needs, logs on, and then
// loops: wait for a wake-up, serve it (session.h), and on the way out of
// that either wait again, reconnect, stop or end.
//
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

#include <string>

#include "csv_node.h"
#include "job_note.h"
#include "job_pipe.h"
#include "server_start.h"
#include "session.h"

namespace zel::jobsession {

// The worker index from the command line: 0 .. kWorkerMax - 1, digits only.
[[nodiscard]] bool parseWorkerIndex(const char* text, int* index);

class Server {
 public:
  explicit Server(int index)
      : index_(index), pipe_(index), note_(index), csv_(index), session_(index, pipe_, note_, csv_) {}

  // Everything the worker opens before its logon: the job pipe, the queue
  // lock and session events, the note and the cancel watch. `csvAddress`:
  // this node's address for CSV files (csv_node.h), may be null. False when
  // the worker cannot serve (logged).
  [[nodiscard]] bool open(const std::string& root, const char* csvAddress);
  // The database logon with the connection file's settings; the password
  // is wiped right after it. False when it failed (logged, stop line too).
  [[nodiscard]] bool logon(zel::serverstart::StartSettings& settings);
  // Serves wake-ups until the worker ends.
  void run();

 private:
  // Answers "RCON" and reconnects; false when the worker ends.
  [[nodiscard]] bool reconnect();
  void stop();

  int index_;
  JobPipe pipe_;
  JobNote note_;
  CsvNode csv_;
  Session session_;
};

}  // namespace zel::jobsession

#endif
