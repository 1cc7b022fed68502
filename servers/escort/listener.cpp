/*
 * Sets up the loopback listening socket in three steps, each failure logged with its errno, and
 * later shuts it down.
 */
#include "listener.h"

#include <cerrno>
#include <limits>

#include "escort_config.h"
#include "plat_net.h"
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
  // Stored only once it listens, so a failed open leaves socket_ unchanged.
  socket_ = std::move(sock);
  return true;
}

void Listener::wake() {
  // Set before the shutdown, so the loop it wakes already sees woken() true.
  woken_ = true;
  plat::shutdownListener(socket_);
}

}  // namespace zel::escort
