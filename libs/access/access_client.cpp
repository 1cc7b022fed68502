#include "access_client.h"

#include <string>

#include "plat_path.h"
#include "plat_peer.h"
#include "plat_unix.h"
#include "zel_limits.h"

namespace zel::access {

bool listenerTrusted(const plat::Fd& conn, uid_t& listener) {
  return listenerTrusted(conn, listener, zel::kListenerAcceptWaitMs);
}

namespace {

// The listener's account as found (or not) decides.
bool trusted(bool found, uid_t& listener) {
  if (!found) {
    listener = static_cast<uid_t>(-1);
    return false;
  }
  if (listener == 0) return true;
  // Read on every call (one stat): a process may outlive a change of its
  // installation's owner, and tests point ZEL_HOME elsewhere.
  std::string root;
  uid_t owner;
  return plat::installRoot(root) && plat::pathOwner(root.c_str(), owner) && owner == listener;
}

}  // namespace

bool listenerTrusted(const plat::Fd& conn, uid_t& listener, int waitMs) {
  // A Unix socket names its listener's account at once (the credentials
  // of its listen); a TCP one once the server has accepted.
  return trusted(
      plat::isUnixSocket(conn) ? plat::unixPeerUid(conn, listener) : plat::tcpListenerUid(conn, listener, waitMs),
      listener);
}

bool unixListenerTrusted(const plat::Fd& conn, uid_t& listener) {
  return trusted(plat::unixPeerUid(conn, listener), listener);
}

}  // namespace zel::access
