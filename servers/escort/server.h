// zelEscort's server: the listener and the reception loop on it, which
// accepts, reads each client's message and hands it to a session
// (reception.h). It is handed the parts it needs and owns only these two.
//
// Threads: the main thread runs serve(); the sessions (session.h) run in
// threads of their own, started before the listener serves and kept for the
// life of the process (session_table.h). The stop ("FINISH__") runs in a
// session thread: it shuts the listener down (listener.h); serve() then
// returns and main ends the process.
#ifndef ZEL_SERVERS_ESCORT_SERVER_H
#define ZEL_SERVERS_ESCORT_SERVER_H

#include "admission.h"
#include "client_watch.h"
#include "escort_log.h"
#include "escort_settings.h"
#include "listener.h"
#include "reception.h"
#include "session_table.h"

namespace zel::escort {

class Server {
 public:
  Server(EscortLog& log, SessionTable& table, zel::access::Gate& gate, const Settings& settings)
      : log_(log), reception_(log, table, gate, listener_, settings) {}
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port first: a second server started while one runs fails here,
  // before it could touch the running server's queue, objects or dispatcher.
  [[nodiscard]] bool open() { return listener_.open(log_); }
  // Serves until the listener breaks or the stop shuts it down.
  void serve() { (void)reception_.run(); }

  // Handed to the sessions: the stop, and the watch of their clients.
  Listener& listener() { return listener_; }
  ClientWatch& clientWatch() { return reception_; }

 private:
  EscortLog& log_;
  Listener listener_;
  Reception reception_;
};

}  // namespace zel::escort

#endif
