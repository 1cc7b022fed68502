// ZelLogWrite: one log record per connection to the log receiver of this
// build (zel::logsend does the connect, the send and the wait for the
// receiver's close), given only to a listener of the installation's account
// or root. sockComSend calls in here while holding its own text lock; the
// sender takes only its record lock, so the order is always text lock, then
// record lock.
#include "plat_ids.h"

#include "access_client.h"
#include "plat_fd.h"
#include "record_send.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_sockcom.h"

#ifndef ZEL_SOCKCOM_LOG_PORT
#error "ZEL_SOCKCOM_LOG_PORT names the port of the log receiver of this build"
#endif

namespace zel::sockcom {
namespace {

bool installationListener(const plat::Fd& conn) {
  uid_t listener;
  return zel::access::listenerTrusted(conn, listener);
}

// Pages write the application log: they give a record up sooner.
constexpr zel::logsend::Route kRoute{
    ZEL_SOCKCOM_LOG_PORT, ZEL_SOCKCOM_LOG_PORT == zel::kPortAplLog ? zel::kPageLogConnectRetries : zel::kConnectRetries,
    zel::kConnectPauseMs, installationListener};

int writeRecord(const char* name, const char* message, int code) {
  return zel::logsend::sendRecord(kRoute, name, message, code == zel::kLogStopCode) ? 0 : -1;
}

}  // namespace
}  // namespace zel::sockcom

ZEL_EXPORT int ZelLogWrite(const char* name, const char* message, int code) noexcept {
  return zel::exportGuard(-1, [&] { return zel::sockcom::writeRecord(name, message, code); });
}
