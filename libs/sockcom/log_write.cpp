// ZelLogWrite: one log record per connection to the log receiver of this
// build (zel::logsend does the connect, the send and the wait for the
// receiver's close), given only to a listener of the installation's account
// or root; after ZelLogKeep(1) the process's records go over one connection
// it keeps, preferably the receiver's Unix socket (zel::logsend::sendKept).
// The stop record always goes alone. sockComSend calls in here while holding its own text lock; the
// sender takes only its record lock, so the order is always text lock, then
// record lock.
#include "plat_ids.h"

#include <atomic>
#include <cerrno>

#include "access_client.h"
#include "plat_fd.h"
#include "plat_path.h"
#include "kept_send.h"
#include "local_socket.h"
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

bool localReceiver(int timeoutMs, plat::Fd& out) {
  uid_t listener;
  return zel::access::connectLocal(ZEL_SOCKCOM_LOG_PORT, timeoutMs, out, listener);
}

// ETIMEDOUT: not known yet (the receiver has not accepted); EACCES:
// another account's listener.
bool installationListenerWithin(const plat::Fd& conn, int waitMs) {
  uid_t listener;
  if (zel::access::listenerTrusted(conn, listener, waitMs)) return true;
  if (listener != static_cast<uid_t>(-1)) errno = EACCES;
  return false;
}

constexpr zel::logsend::KeptRoute kKeptRoute{ZEL_SOCKCOM_LOG_PORT, localReceiver, installationListenerWithin};

// -1: not decided yet; the setting decides at the first record, so a
// library loaded into a process that opted in by the setting keeps too.
std::atomic<int> keepConnection{-1};

bool keeping() {
  int keep = keepConnection.load(std::memory_order_relaxed);
  if (keep < 0) {
    int expected = -1;
    keep = plat::numberSetting(zel::kLogKeepEnv, 0, 1, 0);
    if (!keepConnection.compare_exchange_strong(expected, keep)) keep = expected;
  }
  return keep == 1;
}

int writeRecord(const char* name, const char* message, int code) {
  if (code != zel::kLogStopCode && keeping()) {
    switch (zel::logsend::sendKept(kKeptRoute, name, message)) {
      case zel::logsend::KeptResult::kSent:
        return 0;
      case zel::logsend::KeptResult::kLost:
      case zel::logsend::KeptResult::kRefused:
        return -1;
      case zel::logsend::KeptResult::kNoReceiver:
        break;  // as without keeping
    }
  }
  return zel::logsend::sendRecord(kRoute, name, message, code == zel::kLogStopCode) ? 0 : -1;
}

}  // namespace
}  // namespace zel::sockcom

ZEL_EXPORT int ZelLogKeep(int keep) noexcept {
  zel::sockcom::keepConnection.store(keep != 0 ? 1 : 0);
  // The other writers of the process (a copy of this library linked into a
  // module it loads later) and the programs it starts follow the setting.
  plat::setSetting(zel::kLogKeepEnv, keep != 0 ? "1" : "0");
  return 0;
}

ZEL_EXPORT int ZelLogWrite(const char* name, const char* message, int code) noexcept {
  return zel::exportGuard(-1, [&] { return zel::sockcom::writeRecord(name, message, code); });
}
