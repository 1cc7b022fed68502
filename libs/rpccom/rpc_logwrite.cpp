// The module's own application log writer: one record per connection to
// 127.0.0.1 port 10013 (zel::logsend), a single connect attempt, given only to
// a listener of the installation's account or root once the session named
// that account. The caller is a stored procedure, which must not stall for a
// log receiver that is down.
#include "plat_fd.h"
#include "record_send.h"
#include "rpc_internal.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_rpccom.h"

namespace zel::rpc {

namespace {

bool sessionsListener(const plat::Fd& conn) {
  long listener;
  return localListenerAccepted(conn, listener);
}

constexpr zel::logsend::Route kRoute{zel::kPortAplLog, zel::kRpcLogConnectRetries, 0, sessionsListener};

int writeRecord(const char* name, const char* message, int code) {
  // Even the stop record needs both: the module's callers always pass them.
  if (name == nullptr || message == nullptr) return -1;
  return zel::logsend::sendRecord(kRoute, name, message, code == zel::kLogStopCode) ? 0 : -1;
}

}  // namespace

int logWrite(const char* name, const char* message, int code) noexcept {
  return zel::exportGuard(-1, [&] { return writeRecord(name, message, code); });
}

}  // namespace zel::rpc

ZEL_EXPORT int ZelLogWrite(const char* name, const char* message, int code) noexcept {
  return zel::rpc::logWrite(name, message, code);
}
