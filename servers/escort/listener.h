// zelEscort's listening sockets and the stop that shuts them down.
//
// Two listeners serve the same bytes: 127.0.0.1 at the escort's port and,
// for clients on this host, the Unix socket beside it (zel_localsock.h),
// whose peer's account comes from SO_PEERCRED. The Unix socket is optional:
// a server that cannot set it up serves the port alone.
//
// The stop ("FINISH__") runs in a session thread: it marks the server
// stopping, removes the socket file and shuts the port's listener down; the
// reception's accept then fails and the main thread ends the process. The
// sockets stay open until the process ends, so a shutdown never meets a
// reused descriptor.
#ifndef ZEL_SERVERS_ESCORT_LISTENER_H
#define ZEL_SERVERS_ESCORT_LISTENER_H

#include <atomic>
#include <string>

#include "escort_log.h"
#include "plat_fd.h"

namespace zel::escort {

class Listener {
 public:
  // Binds 127.0.0.1 at the escort's port and listens, then the Unix socket;
  // false when the port cannot be had (logged: a second server fails here,
  // before it touches anything, and so never takes the running one's socket
  // file). A Unix socket that cannot be set up is logged only.
  [[nodiscard]] bool open(EscortLog& log);
  plat::Fd& socket() { return socket_; }
  // Not valid when the Unix socket could not be set up.
  plat::Fd& localSocket() { return local_; }

  // The first caller gets true and owns the stop; later callers get false.
  [[nodiscard]] bool beginStop() { return !stopping_.exchange(true); }
  bool stopping() const { return stopping_.load(); }
  // Removes the socket file and shuts the port's listener down, which wakes
  // the reception to end the process.
  void wake();
  bool woken() const { return woken_.load(); }

 private:
  plat::Fd socket_;
  plat::Fd local_;
  std::string localPath_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> woken_{false};
};

}  // namespace zel::escort

#endif
