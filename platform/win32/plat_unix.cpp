// No Unix-domain sockets beside the ports on Windows: every call fails with
// EAFNOSUPPORT and every client goes to the loopback TCP port, whose peer
// check (the TCP owner table) serves as on Linux. Windows 10 does have
// AF_UNIX, but no SO_PEERCRED (only the peer's pid by an ioctl, then its
// token) and socket files that its own folder rules guard, a second peer
// check and file model for a path that gains nothing over the port here,
// and one that Wine could not test.
#include "plat_unix.h"

#include <cerrno>

namespace plat {
namespace {

bool notOnThisPlatform() {
  errno = EAFNOSUPPORT;
  return false;
}

}  // namespace

bool unixListen(const char*, mode_t, gid_t, int, Fd&) { return notOnThisPlatform(); }

void unixUnlinkListener(const char*) {}

bool unixConnectWithin(const char*, int, Fd&) { return notOnThisPlatform(); }

bool unixPeerUid(const Fd&, uid_t&) { return notOnThisPlatform(); }

// No connection is ever a Unix one here (isUnixSocket), so nobody asks.
bool unixPeerClosed(const Fd&) { return notOnThisPlatform(); }

// Every socket here is a TCP one.
bool isUnixSocket(const Fd&) { return false; }

}  // namespace plat
