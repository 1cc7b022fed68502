// The Unix-domain sockets beside the loopback TCP ports: one per port, below
// the installation root, for clients on this host. A root too long for a
// socket address (about 100 bytes with the name) leaves the TCP port alone.
#ifndef ZEL_INCLUDE_ZEL_LOCALSOCK_H
#define ZEL_INCLUDE_ZEL_LOCALSOCK_H

#include <cstdint>

#include "zel_limits.h"

namespace zel {

constexpr char kLocalSocketSystemLog[] = "run/zelLogReceive.sock";  // beside kPortSystemLog
constexpr char kLocalSocketCsv[] = "run/zelGetCsvFile.sock";        // beside kPortCsv
constexpr char kLocalSocketEscort[] = "run/zelEscort.sock";         // beside kPortEscort
constexpr char kLocalSocketAplLog[] = "run/zelAplLog.sock";         // beside kPortAplLog

// The socket beside `port`, relative to the root; nullptr for a port without one.
constexpr const char* localSocketRel(uint16_t port) {
  switch (port) {
    case kPortSystemLog:
      return kLocalSocketSystemLog;
    case kPortCsv:
      return kLocalSocketCsv;
    case kPortEscort:
      return kLocalSocketEscort;
    case kPortAplLog:
      return kLocalSocketAplLog;
    default:
      return nullptr;
  }
}

// Any account may connect, as to the TCP port: the server's admission names
// the client by its credentials and refuses a stranger with the same line.
// The accounts it serves are a list of the settings, which no file mode can
// name; run/ (0711) lets them reach the socket without listing the folder.
constexpr unsigned kLocalSocketMode = 0666;

}  // namespace zel

#endif
