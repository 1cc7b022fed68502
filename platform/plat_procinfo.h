// What /proc tells about the programs of an installation: which processes
// run a given program file, whether a process lives, whether a loopback port
// listens. Read only; nothing here connects to a server (a log receiver
// ends on an empty record, so a probe by connect would stop it).
#ifndef ZEL_PLATFORM_PLAT_PROCINFO_H
#define ZEL_PLATFORM_PLAT_PROCINFO_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Processes (not zombies) whose executable is programPath: the target of
// /proc/PID/exe without " (deleted)", or, where that link is unreadable
// (another user's process), argument 0. programPath should be canonical
// (see canonicalPath): the links show resolved paths.
std::vector<int> processesOfProgram(const std::string& programPath);

// Processes (not zombies) whose executable lies directly in folder.
std::vector<int> processesInFolder(const std::string& folder);

// The process exists and is no zombie.
bool processAlive(int pid);

// This process's id.
int currentPid();

// The process runs programPath (same rule as processesOfProgram).
bool processRuns(int pid, const std::string& programPath);

// realpath(); the path itself when it cannot be resolved (gone already).
std::string canonicalPath(const std::string& path);

// A TCP socket of this network namespace listens on 127.0.0.1:port.
bool loopbackListening(uint16_t port);

// Asks a process to reopen its files (SIGHUP); false with errno set.
[[nodiscard]] bool signalReopen(int pid);
// Asks a process to stop (SIGTERM) / ends it (SIGKILL); false with errno set.
[[nodiscard]] bool signalStop(int pid);
[[nodiscard]] bool signalKill(int pid);

// Argument 0's last path part (/proc/PID/comm may be cut to 15 characters).
std::string programName(int pid);

// The value of `name` in the environment the process started with; false
// when it has none or it cannot be read (another account's process).
[[nodiscard]] bool processEnvironment(int pid, std::string_view name, std::string& value);

}  // namespace plat

#endif
