// A child forked (not executed) to run code that may crash, kept on a
// socket pair by its parent. The child is killed when its parent ends, so a
// parent stopped by its web server never leaves a child behind.
#ifndef ZEL_PLATFORM_PLAT_CHILD_H
#define ZEL_PLATFORM_PLAT_CHILD_H

#include <cstddef>
#include <string>
#include <vector>

#include "plat_fd.h"

namespace plat {

// A connected pair of Unix stream sockets, close-on-exec.
[[nodiscard]] bool socketPair(Fd& a, Fd& b);

// A descriptor handed to the process at the other end of such a pair:
// sendWithDescriptor sends all n bytes (n > 0) with a copy of `fd` going
// along with the first of them; receiveWithDescriptor takes up to n bytes
// and, when one came with them, the receiver's own descriptor of that open
// file (close-on-exec; `passed` is left alone otherwise), so it must be the
// call that reads a message's first byte. 0 / the count (0 at the end), -1
// on error. Windows forks no children: nothing is sent (ENOSYS), and a
// receive is a plain one.
[[nodiscard]] int sendWithDescriptor(int socket, const void* data, size_t n, int fd);
long receiveWithDescriptor(int socket, void* data, size_t n, Fd& passed);

// fork(): the child's pid in the parent, 0 in the child, -1 on failure. The
// child gets SIGKILL when the parent ends, and SIGPIPE and SIGUSR1 at their
// defaults (libraries of the parent may have changed them).
[[nodiscard]] int forkBoundChild();

struct ChildEnd {
  bool signaled = false;  // killed by signal `code`; else exited with status `code`
  int code = 0;
};

// Ends a child at once (SIGKILL); it is still to be reaped.
void killChild(int pid);

// Waits for the child to end and reaps it. False when pid is no child.
[[nodiscard]] bool waitChildEnd(int pid, ChildEnd& end);

// Closes every descriptor from `first` up (what a forked child inherited
// and must not keep, e.g. its parent's connections).
void closeDescriptorsFrom(int first);

// Standard input and output carry bytes as they are (a CGI program's form
// data and its page): no line-end translation where the C runtime has one.
void useBinaryStandardStreams();

// The process environment: emptied, or emptied and filled with "NAME=value"
// entries (an entry without "=" or with an empty name is skipped).
void clearEnvironment();
void replaceEnvironment(const std::vector<std::string>& entries);

// The current working folder, held open to come back to it.
[[nodiscard]] bool openWorkingDir(Fd& out);
[[nodiscard]] bool returnToDir(const Fd& dir);

}  // namespace plat

#endif
