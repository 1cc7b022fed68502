// Secrets typed by an operator: read from the terminal without echo, or as
// one line of standard input when that is not a terminal (a script feeds it).
// A secret given on the command line is visible in /proc/PID/cmdline to
// every local user for as long as the process runs; wipeArgument blanks it.
#ifndef ZEL_PLATFORM_PLAT_SECRET_H
#define ZEL_PLATFORM_PLAT_SECRET_H

#include <string>

namespace plat {

// Reads one line (without its line end) of at most `max` bytes from standard
// input through stdio, so that later stdio reads continue after it. On a
// terminal the prompt goes to standard error and echo is off while typing.
// False at end of input before any byte, or when the line is longer than
// max (the rest of the line is consumed).
[[nodiscard]] bool readSecretLine(const char* prompt, size_t max, std::string& out);

// Overwrites an argument string in place with zero bytes: the kernel shows
// the argument area as it stands now.
void wipeArgument(char* arg);

}  // namespace plat

#endif
