// zelEscort's listening socket and the stop that shuts it down.
//
// The stop ("FINISH__") runs in a session thread: it marks the server
// stopping and shuts the listener down; the reception's accept then fails
// and the main thread ends the process. The socket stays open until the
// process ends, so a shutdown never meets a reused descriptor.
#ifndef ZEL_SERVERS_ESCORT_LISTENER_H
#define ZEL_SERVERS_ESCORT_LISTENER_H

#include <atomic>

#include "escort_log.h"
#include "plat_fd.h"

namespace zel::escort {

class Listener {
 public:
  // Binds 127.0.0.1 at the escort's port and listens; false when it cannot
  // (logged: a second server fails here, before it touches anything).
  [[nodiscard]] bool open(EscortLog& log);
  plat::Fd& socket() { return socket_; }

  // The first caller gets true and owns the stop; later callers get false.
  [[nodiscard]] bool beginStop() { return !stopping_.exchange(true); }
  bool stopping() const { return stopping_.load(); }
  // Shuts the listener down, which wakes the reception to end the process.
  void wake();
  bool woken() const { return woken_.load(); }

 private:
  plat::Fd socket_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> woken_{false};
};

}  // namespace zel::escort

#endif
