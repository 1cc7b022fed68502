// Runs a program (argument vector, no shell) and collects its standard output.
#ifndef ZEL_PLATFORM_PLAT_CAPTURE_H
#define ZEL_PLATFORM_PLAT_CAPTURE_H

#include <string>
#include <vector>

namespace plat {

// argv[0] is searched on PATH when it holds no "/". True when the program
// ran and exited with status 0 within timeoutMs; `out` holds what it printed
// (at most maxBytes). A program still running after the time-out is killed.
[[nodiscard]] bool runAndCapture(const std::vector<std::string>& argv, std::string& out, int timeoutMs,
                                 size_t maxBytes = 65536);

}  // namespace plat

#endif
