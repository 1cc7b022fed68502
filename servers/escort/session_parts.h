// What a session is handed for its work: the server's parts it uses, given
// once at the start, so a session never reaches for the server as a whole.
#ifndef ZEL_SERVERS_ESCORT_SESSION_PARTS_H
#define ZEL_SERVERS_ESCORT_SESSION_PARTS_H

#include "admission.h"
#include "client_watch.h"
#include "escort_log.h"
#include "escort_settings.h"
#include "listener.h"
#include "queue.h"
#include "session_table.h"
#include "worker_notes.h"

namespace zel::escort {

struct SessionParts {
  EscortLog& log;
  SessionTable& table;
  // The queue and zelShmSem, the sessions' own handle of it: opened once,
  // never closed, so a session still running at the stop keeps it valid.
  zel::shmq::Queue& queue;
  WorkerNotes& workerNotes;
  ClientWatch& clientWatch;
  Listener& listener;  // for the stop
  // The port's door: a kept connection's later messages are admitted
  // against the account found at its accept.
  zel::access::Gate& gate;
  const Settings& settings;
};

}  // namespace zel::escort

#endif
