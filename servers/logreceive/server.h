// The log receiver's listener and its one event loop (plat::Poller) over the
// listener, the SIGHUP descriptor and up to kMaxOpenRecords connections.
//
// A record is written with one write() the moment it is complete, so lines
// are whole and appear in the order in which their records completed: a
// writer that sends slowly, or never, holds back nobody else's line (in
// accept order one idle connection would stall every later record). Each
// connection must deliver its record within the read deadline counted from
// its accept; a connection that misses it, closes early or sends a length
// that is no record's is dropped with one own line, nothing of its record is
// written, and the receiver goes on. Only the stop record ends the loop (or a
// failure of the listener itself). SIGHUP opens the file by name again, so
// logrotate can move it away first.
//
// Beside the TCP port the receiver listens on its Unix socket (same bytes,
// the writer named by its credentials). A kept connection stays in the
// poll set and its records are written as they complete, each under the
// read deadline from its first byte; between records it has none. A
// writer's report of records it lost goes into the file as an own line and
// into the count zelStatus reads (kLostFile).
#ifndef ZEL_SERVERS_LOGRECEIVE_SERVER_H
#define ZEL_SERVERS_LOGRECEIVE_SERVER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "access_policy.h"
#include "admission.h"
#include "connection.h"
#include "log_file.h"
#include "plat_fd.h"
#include "plat_poll.h"

namespace zel::logreceive {

class Server {
 public:
  // `policy` is read at each decision, so it may be loaded after listen().
  Server(LogFile& log, int deadlineMs, const zel::access::Policy& policy);

  // Binds and listens on the receiver's port; false (logged) when it cannot.
  // Then its Unix socket, where one can be had (else logged, TCP only).
  [[nodiscard]] bool listen();
  // Serves until the stop record or a failure of the listener, which it logs.
  void serve(plat::Fd& hangup);

 private:
  enum class Step { kGoOn, kStop, kFailed };
  void serveLoop(plat::Fd& hangup);
  [[nodiscard]] Step acceptAll(const plat::Fd& listener);
  void noteLost(const Connection& in);
  void writeLostCount();
  [[nodiscard]] Step readFrom(size_t slot);
  void drop(size_t slot, const char* why);
  void dropExpired(int64_t now);
  [[nodiscard]] int nextTimeoutMs(int64_t now) const;

  LogFile& log_;
  const int deadlineMs_;
  zel::access::Gate gate_;
  plat::Fd listener_;
  plat::Fd local_;  // the Unix socket, when there is one
  std::string localPath_;
  std::string lostPath_;
  unsigned long lostTotal_ = 0;
  plat::Poller poller_;
  bool listening_ = false;  // the listener is in the poll set
  std::vector<Connection> slots_;
  std::vector<size_t> free_;
};

}  // namespace zel::logreceive

#endif
