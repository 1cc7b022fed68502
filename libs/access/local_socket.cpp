#include "local_socket.h"

#include <cerrno>

#include "access_client.h"
#include "plat_path.h"
#include "plat_unix.h"
#include "zel_localsock.h"

namespace zel::access {

bool localSocketPath(uint16_t port, std::string& out) {
  const char* rel = zel::localSocketRel(port);
  std::string root;
  if (rel == nullptr || !plat::installRoot(root)) {
    errno = rel == nullptr ? ENOENT : EINVAL;
    return false;
  }
  std::string path = plat::homePath(root, rel);
  // sun_path holds 108 bytes with its terminator.
  if (path.size() >= 108) {
    errno = ENAMETOOLONG;
    return false;
  }
  out = std::move(path);
  return true;
}

bool listenLocal(uint16_t port, int backlog, plat::Fd& out, std::string& path) {
  return localSocketPath(port, path) &&
         plat::unixListen(path.c_str(), zel::kLocalSocketMode, static_cast<gid_t>(-1), backlog, out);
}

bool connectLocal(uint16_t port, int timeoutMs, plat::Fd& out, uid_t& listener) {
  std::string path;
  plat::Fd sock;
  if (!localSocketPath(port, path) || !plat::unixConnectWithin(path.c_str(), timeoutMs, sock)) return false;
  if (!unixListenerTrusted(sock, listener)) {
    errno = EACCES;
    return false;
  }
  out = std::move(sock);
  return true;
}

}  // namespace zel::access
