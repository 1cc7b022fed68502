// One session: the one command of one client connection.
#ifndef ZEL_SERVERS_ESCORT_SESSION_H
#define ZEL_SERVERS_ESCORT_SESSION_H

#include "arrival.h"
#include "session_parts.h"

namespace zel::escort {

// Serves the connection's command (its message read by the reception) and,
// on a kept connection, every later message; then closes the connection
// and frees the entry (the stop instead ends the server).
void runSession(const SessionParts& parts, int session, Arrival arrival);

}  // namespace zel::escort

#endif
