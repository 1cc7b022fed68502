// One session: the one command of one client connection.
#ifndef SESSION_H
#define SESSION_H

#include "plat_fd.h"

namespace escort {

class Server;

// Serves the connection's command, closes the connection and frees the
// entry (the stop instead ends the server).
void runSession(Server& server, int session, plat::Fd client);

}  // namespace escort

#endif
