#include "server.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "escort_config.h"
#include "plat_names.h"
#include "plat_net.h"
#include "plat_path.h"
#include "plat_proccheck.h"
#include "plat_shm.h"
#include "plat_process.h"
#include "plat_time.h"
#include "session.h"
#include "zel_exit.h"
#include "zel_limits.h"
#include "zel_objects.h"
#include "zel_shmcom.h"

namespace zel::escort {

int Server::run(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], kEscortArgument) != 0) return zel::kExitStartFailed;
  if (!plat::serverProcessRunning()) return zel::kExitStartFailed;
  if (!plat::installRoot(root_) || root_.empty() || root_.size() > zel::kHomePathMax) return zel::kExitStartFailed;

  std::string logPath = plat::homePath(root_, kLogFileRel);
  if (!log_.open(logPath)) {
    // The server serves without its own log; this line reaches the journal.
    std::fprintf(stderr, logtext::kLogFileOpenNG, logPath.c_str(), errno);
  }
  log_.write(kNameMain, kStartLine);
  loadPolicy();
  readDeadlineMs_ = plat::readDeadlineMs();
  queueWaitMs_ = plat::settingMs(kQueueWaitSetting, kQueueWaitMinMs, kQueueWaitMaxMs, kQueueWaitDefaultMs);
  lockWaitMs_ = plat::settingMs(kLockWaitSetting, kLockWaitMinMs, kLockWaitMaxMs, kLockWaitDefaultMs);
  reception_ = std::make_unique<Reception>(*this, readDeadlineMs_, queueWaitMs_);

  // The port first: a second server started while one runs fails here,
  // before it could touch the running server's queue, objects or dispatcher.
  if (!openListener()) return zel::kExitStartFailed;
  if (!createQueueAndObjects()) return zel::kExitStartFailed;
  if (!startSessionThreads()) return zel::kExitStartFailed;
  startDispatcher();
  serve();
  endProcess();
}

// Without a readable root owner only root is served; an account named in
// the settings that does not exist is skipped with a line.
void Server::loadPolicy() {
  std::vector<std::string> warnings;
  if (!policy_.load(root_, &warnings)) {
    log_.writef(kNameMain, accesstext::kRootOwnerNG, errno);
    policy_.set(0, {}, {});
  }
  for (const std::string& w : warnings)
    log_.writef(kNameMain, accesstext::kAccessFileWarning, zel::kAccessFileRel, w.c_str());
}

bool Server::openListener() {
  plat::Fd sock;
  if (!plat::tcpSocket(sock)) {
    log_.writef(kNameMain, logtext::kSocketNG, errno);
    return false;
  }
  if (!plat::bindLoopback(sock, zel::kPortEscort)) {
    log_.writef(kNameMain, logtext::kBindNG, errno);
    return false;
  }
  // The kernel cuts the backlog down to the largest it allows.
  if (!plat::listenOn(sock, std::numeric_limits<int>::max())) {
    log_.writef(kNameMain, logtext::kListenNG, errno);
    return false;
  }
  listener_ = std::move(sock);
  return true;
}

// The dispatcher and the workers open all of these by name, so every one
// exists before the dispatcher starts. A server without them could not
// serve a single request, so a failure ends it.
bool Server::createQueueAndObjects() {
  // The objects of earlier starts that died (killed, crashed) go first;
  // those of a live owner stay.
  (void)plat::removeLeftovers(root_);
  // A new key per start: the names of this run's objects cannot be known,
  // or taken first, by anyone who cannot read run/.
  if (!plat::renewObjectKey(root_)) {
    log_.writef(kNameMain, logtext::kObjectKeyNG, errno, zel::kObjectKeyRel);
    return false;
  }
  if (zelCreateShmSpace() != 0) {
    log_.write(kNameMain, logtext::kCreateShmSpaceNG);
    return false;
  }
  if (!table_.createJobSemaphore()) {
    log_.writef(kNameMain, logtext::kCreateSemaphoreNG, errno, zel::kJobSemName);
    return false;
  }
  if (!shmSemaphore_.create(zel::kShmSemName, zel::kShmSemInitial, zel::kShmSemMax)) {
    log_.writef(kNameMain, logtext::kCreateSemaphoreNG, errno, zel::kShmSemName);
    return false;
  }
  if (!shmLock_.open(zel::kShmSemName)) {
    log_.writef(kNameMain, logtext::kOpenSemaphoreNG, errno, zel::kShmSemName);
    return false;
  }
  if (!table_.allocateBuffers()) {
    log_.writef(kNameMain, logtext::kAllocNG, errno);
    return false;
  }
  int failed = 0;
  if (!table_.createSessionEvents(&failed)) {
    int err = errno;
    char name[16];
    sessionEventName(failed, name);
    log_.writef(kNameMain, logtext::kCreateEventNG, err, name);
    return false;
  }
  return true;
}

// Started once and never watched; one that cannot start is logged (its
// requests then wait for a reply until their deadline). Detached, so it
// never lingers as our zombie; no descriptor of ours (the listener) leaks
// into it.
void Server::startDispatcher() {
  plat::ProcessOptions options;
  options.closeInheritedFds = true;
  options.detached = true;
  if (!plat::startProcess({plat::homePath(root_, kDispatcherRel)}, options)) {
    log_.writef(kNameMain, logtext::kDispatcherStartNG, errno, kDispatcherRel);
  }
}

// The listener thread reads every client's message and hands it to a free
// session (reception.h).
void Server::serve() { (void)reception_->run(listener_); }

// One thread per entry, for the life of the process: a connection costs a
// hand-over, not a thread start.
bool Server::startSessionThreads() {
  for (int s = 0; s < SessionTable::kCount; ++s) {
    try {
      std::thread([this, s] {
        for (;;) runSession(*this, s, table_.nextConnection(s));
      }).detach();
    } catch (const std::system_error& e) {
      log_.writef(kNameMain, logtext::kCreateThreadNG, e.code().value());
      return false;
    }
  }
  return true;
}

void Server::wakeListener() {
  listenerWoken_ = true;
  plat::shutdownListener(listener_);
}

void Server::endProcess() {
  table_.closeObjects();
  shmSemaphore_.close();
  log_.freezeForExit();
  std::exit(0);
}

}  // namespace zel::escort
