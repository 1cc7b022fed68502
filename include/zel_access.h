// Who may use which local port and command.
//
// The loopback ports are open to every account on the machine, so each
// server asks for the account at the other end of a connection and serves it
// only for what that account may do. The installation's own account (the
// owner of the installation root) and root may do everything.
#ifndef ZEL_INCLUDE_ZEL_ACCESS_H
#define ZEL_INCLUDE_ZEL_ACCESS_H

#include "zel_objects.h"

namespace zel {

// What a message asks for, from the narrowest audience to the widest.
enum class Right {
  kAdmin,     // stop and diagnostic commands: FINISH__, the stop record, D_RECORD
  kClient,    // CGI_REQ_ and application log records: the web server's accounts
  kDatabase,  // system log records and CSV files: the database server's account
  kAnyone,    // D_STATUS (queue counters only)
};

// The settings file of the accounts beside the installation's own, under
// the installation root. One account per line, "client NAME" (web server
// accounts) or "database NAME" (the database server's account); '#' starts
// a comment. setup writes it.
constexpr char kAccessFileRel[] = "conf/access.conf";

// A refused account is logged at most once per this many seconds per port.
constexpr int kRefusalLogIntervalSec = 60;
// The command of a refusal line written at the accept, before any byte is read.
constexpr char kRefusedAtAccept[] = "connection";

// Connections one account may hold open on one port at a time, counted at
// the accept and released at the close; one more is closed at once, unread,
// as a refusal. Root and the installation's account are not bounded. The
// listed client and database accounts may hold as many as their traffic
// needs under load: every escort session, and as many again waiting for
// one, with room for the log records of those pages beside them. Any other
// account (and a peer whose account is unknown) holds a few at most, so no
// stranger can take the places the system's own traffic needs.
constexpr int kListedConnectionsMax = 5 * kSessionCount;
constexpr int kStrangerConnectionsMax = 8;

}  // namespace zel

#endif
