// The server process check: the programs of the system run only while the
// service host runs.
#ifndef ZEL_PLATFORM_PLAT_PROCCHECK_H
#define ZEL_PLATFORM_PLAT_PROCCHECK_H

#include <cstdint>
#include <string_view>

#include "zel_programs.h"

namespace plat {

// True when /proc lists a process whose executable path ends in
// "zelServer": the target of /proc/PID/exe, or, where that link cannot be
// read (a process of another user), the first word (argument 0) of
// /proc/PID/cmdline. The comparison is exact and case-sensitive. Zombies
// and processes that vanish during the scan do not count.
//
// The process named by the service's pid file (run/zelServer.pid below
// ZEL_HOME) is tried first, by the same rule: a few system calls instead of
// a walk over every process. Only when there is no such file, or it names a
// process that is not (or no longer) zelServer, is /proc walked.
bool serverProcessRunning();

// The same answer for a process that asks again and again (the FastCGI
// request process, once per page): the zelServer process found by the full
// check is kept as a handle that tells at once whether that very process
// still runs (no pid reuse can fool it), so a page costs one look while it
// does. Once it has ended, the full check runs again. While it runs, what
// the pid file says cannot change the answer: a zelServer process runs.
class ServerWatch {
 public:
  ServerWatch() = default;
  ~ServerWatch();
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  bool running();

 private:
  void forget();
  intptr_t handle_ = -1;  // a pidfd on Linux, a process HANDLE on Windows
};

// The pid file proof alone, for one installation root.
bool serverProcessByPidFile(std::string_view root);

// The rule itself, for one path.
bool isServerProcessPath(std::string_view path);

}  // namespace plat

#endif
