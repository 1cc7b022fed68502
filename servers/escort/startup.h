// The steps of zelEscort's start and end, in the order main.cpp runs them.
// Each logs its own failure; a false one ends the start.
#ifndef ZEL_SERVERS_ESCORT_STARTUP_H
#define ZEL_SERVERS_ESCORT_STARTUP_H

#include <string>

#include "access_policy.h"
#include "escort_log.h"
#include "queue.h"
#include "session_parts.h"
#include "session_table.h"

namespace zel::escort {

// The started server's first line; without a file the server serves
// anyway, and the failure reaches the journal.
void openLog(EscortLog& log, const std::string& root);
// Without a readable root owner only root is served; an account named in
// the settings that does not exist is skipped with a line.
void loadPolicy(zel::access::Policy& policy, const std::string& root, EscortLog& log);
// A new object key, the queue areas, zelJobSem, zelShmSem with the
// sessions' handle, the session buffers and events: the dispatcher and the
// workers open all of these by name, so every one exists before the
// dispatcher starts.
[[nodiscard]] bool createQueueAndObjects(const std::string& root, zel::shmq::Queue& queue, SessionTable& table,
                                         EscortLog& log);
// One thread per entry, for the life of the process.
[[nodiscard]] bool startSessionThreads(const SessionParts& parts);
// Started once and never watched; a failure is logged only.
void startDispatcher(const std::string& root, EscortLog& log);
// Closes the creator handles of the kernel objects (removing their names),
// freezes the log and ends the process with status 0.
[[noreturn]] void endProcess(SessionTable& table, zel::shmq::Queue& queue, EscortLog& log);

}  // namespace zel::escort

#endif
