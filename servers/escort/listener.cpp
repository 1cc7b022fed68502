#include "listener.h"

#include <cerrno>
#include <limits>

#include "escort_config.h"
#include "local_socket.h"
#include "plat_net.h"
#include "plat_unix.h"
#include "zel_limits.h"

namespace zel::escort {

bool Listener::open(EscortLog& log) {
  plat::Fd sock;
  if (!plat::tcpSocket(sock)) {
    log.writef(kNameMain, logtext::kSocketNG, errno);
    return false;
  }
  if (!plat::bindLoopback(sock, zel::kPortEscort)) {
    log.writef(kNameMain, logtext::kBindNG, errno);
    return false;
  }
  // The kernel cuts the backlog down to the largest it allows.
  if (!plat::listenOn(sock, std::numeric_limits<int>::max())) {
    log.writef(kNameMain, logtext::kListenNG, errno);
    return false;
  }
  socket_ = std::move(sock);
  // Never fatal: the port serves alone. EAFNOSUPPORT: a system without Unix
  // sockets, nothing to report.
  if (!zel::access::listenLocal(zel::kPortEscort, std::numeric_limits<int>::max(), local_, localPath_)) {
    if (errno != EAFNOSUPPORT) log.writef(kNameMain, logtext::kLocalSocketNG, errno, localPath_.c_str());
    localPath_.clear();
  }
  return true;
}

void Listener::wake() {
  woken_ = true;
  // While the listener is still open: the file is removed only if it is
  // still ours. Clients then find no socket and no port.
  if (!localPath_.empty()) plat::unixUnlinkListener(localPath_.c_str());
  plat::shutdownListener(socket_);
}

}  // namespace zel::escort
