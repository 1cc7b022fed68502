// The start-up check of zelServer: the connection file is readable and its
// settings log on to the database.
#ifndef ZEL_SERVICE_CONNECTION_CHECK_H
#define ZEL_SERVICE_CONNECTION_CHECK_H

#include <string>

namespace zel::service {

constexpr int kLogonFailed = -10;

// 0 when the file reads and a logon with it succeeds (the session is closed
// again at once); otherwise the reader's code (-1 to -4) or kLogonFailed,
// with the text for the operator in `message`.
int checkConnection(const std::string& root, std::string& message);

}  // namespace zel::service

#endif
