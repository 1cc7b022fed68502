// Exit codes of the servers and the service host: a start that failed
// (arguments, installation root, settings, a port or object that could not
// be had) ends non-zero, so systemd and scripts see it.
#ifndef ZEL_INCLUDE_ZEL_EXIT_H
#define ZEL_INCLUDE_ZEL_EXIT_H

namespace zel {

constexpr int kExitOk = 0;
constexpr int kExitStartFailed = 1;

}  // namespace zel

#endif
