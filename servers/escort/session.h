// One session: the one command of one client connection.
#ifndef SESSION_H
#define SESSION_H

#include "arrival.h"

namespace escort {

class Server;

// Serves the connection's command (its message read by the reception), closes the connection and frees the
// entry (the stop instead ends the server).
void runSession(Server& server, int session, Arrival arrival);

}  // namespace escort

#endif
