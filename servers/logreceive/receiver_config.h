// What sets the two log receivers apart: port, file and own component name.
#ifndef ZEL_SERVERS_LOGRECEIVE_RECEIVER_CONFIG_H
#define ZEL_SERVERS_LOGRECEIVE_RECEIVER_CONFIG_H

#include "zel_access.h"
#include "zel_limits.h"
#include "zel_logrecord.h"

namespace zel::logreceive {

#ifdef ZEL_APPLICATION_LOG
constexpr uint16_t kPort = zel::kPortAplLog;
constexpr const char* kFile = zel::kAplLogFile;
constexpr const char* kName = zel::kAplLogName;
constexpr const char* kLostFile = zel::kAplLogLostFile;
// The application log is written by the CGI programs (the web server's
// accounts) and by the CSV module inside the database server.
constexpr zel::Right kRecordRight = zel::Right::kClient;
#else
constexpr uint16_t kPort = zel::kPortSystemLog;
constexpr const char* kFile = zel::kSystemLogFile;
constexpr const char* kName = zel::kSystemLogName;
constexpr const char* kLostFile = zel::kSystemLogLostFile;
// The system log is written by the servers and by the CSV module inside the
// database server.
constexpr zel::Right kRecordRight = zel::Right::kDatabase;
#endif

// Writers connect, send one record and close, many at once in a burst (a
// page logs several records; a hundred pages may run together). The listen
// queue holds a whole burst: Linux does not refuse a connect when the queue
// is full but drops the handshake, and the writer then waits for the SYN
// retransmission (a second and more) inside a page.
// The kernel cuts it to net.core.somaxconn (4096 by default).
constexpr int kListenBacklog = 4096;
// Connections read at the same time, kept ones (a long-lived writer's, held
// until it ends) among them. Beyond this the receiver stops accepting until
// one ends, and further writers wait in the listen queue.
constexpr size_t kMaxOpenRecords = 1024;
// Connections accepted in one go before the receiver looks at its other
// events again (SIGHUP, records still arriving).
constexpr int kAcceptBatch = 32;

}  // namespace zel::logreceive

#endif
