// zelEscort's bounded waits, read once from its environment at the start
// and handed to the parts that wait.
#ifndef ZEL_SERVERS_ESCORT_ESCORT_SETTINGS_H
#define ZEL_SERVERS_ESCORT_ESCORT_SETTINGS_H

namespace zel::escort {

struct Settings {
  // How long a client may take to send a whole message, from its accept.
  int readDeadlineMs = 0;
  // How long a job request may wait for a worker, from its accept; a
  // request a worker has taken is waited for without limit.
  int queueWaitMs = 0;
  // How long a session waits for zelShmSem before it gives the request up.
  int lockWaitMs = 0;
  // Kept connections at most, and how long one may be idle.
  int keepMax = 0;
  int keepIdleMs = 0;
};

// ZEL_READ_DEADLINE_MS, ZEL_QUEUE_WAIT_MS, ZEL_LOCK_WAIT_MS, ZEL_KEEP_MAX and
// ZEL_KEEP_IDLE_MS, each within
// its bounds (escort_config.h), or its default.
[[nodiscard]] Settings readSettings();

}  // namespace zel::escort

#endif
