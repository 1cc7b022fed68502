// Starting programs: an argument vector, never a shell.
//
// The child gets this process's environment and, unless told otherwise, its
// current directory and standard descriptors. A program that cannot be run
// (missing, not executable) is reported by startProcess itself: the child
// sends the exec error back over a close-on-exec pipe before it exits.
#ifndef ZEL_PLATFORM_PLAT_PROCESS_H
#define ZEL_PLATFORM_PLAT_PROCESS_H

#include <string>
#include <vector>

namespace plat {

struct ProcessOptions {
  // Close every descriptor above 2 in the child before the exec, also those
  // that are not close-on-exec (a listener must never leak into a child).
  bool closeInheritedFds = true;
  // Start the child as a grandchild whose parent has already ended, so it is
  // reaped by init (or the subreaper) and never lingers as a zombie of ours.
  // For programs that are started and never waited for.
  bool detached = false;
  // Search PATH for argv[0] when it holds no "/".
  bool searchPath = false;
  // Descriptors that become the child's 0, 1 and 2; -1 keeps this process's.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // Working directory of the child; empty keeps this process's.
  std::string workDir;
};

// Runs argv[0] with the arguments argv (argv[0] is also the program's own
// argument 0). Signal dispositions and the signal mask are reset to the
// defaults in the child. On success *pid (if given) receives the child's
// process id (for a detached child: the grandchild's). On failure returns
// false with errno set: ENOENT/EACCES/... from the exec, EINVAL for an empty
// argv, or the error of fork/pipe.
[[nodiscard]] bool startProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {},
                                int* pid = nullptr);

enum class ProcessWait { kExited, kRunning, kFailed };

// Waits for a child started without `detached`, at most timeoutMs
// (-1: no limit; 0: just look). kExited fills *exitCode (if given) with the
// exit status, or 128 + the signal number for a child killed by a signal;
// the child is reaped then. kRunning when the time ran out; kFailed (errno
// set) when pid is no child of this process.
[[nodiscard]] ProcessWait waitProcess(int pid, int timeoutMs, int* exitCode = nullptr);

// How a child ended: its exit status, or the signal that ended it.
struct ProcessEnd {
  bool signaled = false;
  int code = 0;  // exit status, or the signal number when signaled
};
// As waitProcess, telling an exit status from a signal.
[[nodiscard]] ProcessWait waitProcessEnd(int pid, int timeoutMs, ProcessEnd* end);

// Sends SIGKILL to pid; false (errno set) when it cannot be sent.
[[nodiscard]] bool killProcess(int pid);

}  // namespace plat

#endif
