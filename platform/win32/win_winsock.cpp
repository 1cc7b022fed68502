#include "win_error.h"

namespace plat::win32 {

void ensureWinsock() {
  // Never cleaned up: sockets live until the process ends.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

}  // namespace plat::win32
