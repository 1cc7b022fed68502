#include "startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "escort_config.h"
#include "plat_names.h"
#include "plat_path.h"
#include "plat_process.h"
#include "plat_shm.h"
#include "session.h"
#include "zel_access.h"
#include "zel_objects.h"

namespace zel::escort {

void openLog(EscortLog& log, const std::string& root) {
  std::string logPath = plat::homePath(root, kLogFileRel);
  if (!log.open(logPath)) {
    // The server serves without its own log; this line reaches the journal.
    std::fprintf(stderr, logtext::kLogFileOpenNG, logPath.c_str(), errno);
  }
  log.write(kNameMain, kStartLine);
}

void loadPolicy(zel::access::Policy& policy, const std::string& root, EscortLog& log) {
  std::vector<std::string> warnings;
  if (!policy.load(root, &warnings)) {
    log.writef(kNameMain, accesstext::kRootOwnerNG, errno);
    policy.set(0, {}, {});
  }
  for (const std::string& w : warnings)
    log.writef(kNameMain, accesstext::kAccessFileWarning, zel::kAccessFileRel, w.c_str());
}

// A server without any of these could not serve a single request, so a
// failure ends it.
bool createQueueAndObjects(const std::string& root, zel::shmq::Queue& queue, SessionTable& table, EscortLog& log) {
  // The objects of earlier starts that died (killed, crashed) go first;
  // those of a live owner stay.
  (void)plat::removeLeftovers(root);
  // A new key per start: the names of this run's objects cannot be known,
  // or taken first, by anyone who cannot read run/.
  if (!plat::renewObjectKey(root)) {
    log.writef(kNameMain, logtext::kObjectKeyNG, errno, zel::kObjectKeyRel);
    return false;
  }
  if (!zel::shmq::Queue::createAreas()) {
    log.write(kNameMain, logtext::kCreateShmSpaceNG);
    return false;
  }
  if (!table.createJobSemaphore()) {
    log.writef(kNameMain, logtext::kCreateSemaphoreNG, errno, zel::kJobSemName);
    return false;
  }
  if (!queue.createLock()) {
    log.writef(kNameMain, logtext::kCreateSemaphoreNG, errno, zel::kShmSemName);
    return false;
  }
  if (!queue.openLock()) {
    log.writef(kNameMain, logtext::kOpenSemaphoreNG, errno, zel::kShmSemName);
    return false;
  }
  if (!table.allocateBuffers()) {
    log.writef(kNameMain, logtext::kAllocNG, errno);
    return false;
  }
  int failed = 0;
  if (!table.createSessionEvents(&failed)) {
    int err = errno;
    char name[16];
    sessionEventName(failed, name);
    log.writef(kNameMain, logtext::kCreateEventNG, err, name);
    return false;
  }
  return true;
}

// A connection costs a hand-over, not a thread start.
bool startSessionThreads(const SessionParts& parts) {
  for (int s = 0; s < SessionTable::kCount; ++s) {
    try {
      std::thread([&parts, s] {
        for (;;) runSession(parts, s, parts.table.nextConnection(s));
      }).detach();
    } catch (const std::system_error& e) {
      parts.log.writef(kNameMain, logtext::kCreateThreadNG, e.code().value());
      return false;
    }
  }
  return true;
}

// One that cannot start is logged (its requests then wait for a reply until
// their deadline). Detached, so it never lingers as our zombie; no
// descriptor of ours (the listener) leaks into it.
void startDispatcher(const std::string& root, EscortLog& log) {
  plat::ProcessOptions options;
  options.closeInheritedFds = true;
  options.detached = true;
  if (!plat::startProcess({plat::homePath(root, kDispatcherRel)}, options)) {
    log.writef(kNameMain, logtext::kDispatcherStartNG, errno, kDispatcherRel);
  }
}

// Session threads still waiting are cut off by the exit; they wait on
// handles of their own, so closing the creator handles cannot pull memory
// from under them.
void endProcess(SessionTable& table, zel::shmq::Queue& queue, EscortLog& log) {
  table.closeObjects();
  queue.closeCreator();
  log.freezeForExit();
  std::exit(0);
}

}  // namespace zel::escort
