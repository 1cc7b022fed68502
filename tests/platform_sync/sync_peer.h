// The sync_peer program (sync_peer.cpp) as a child of a test.
#ifndef ZEL_TESTS_PLATFORM_SYNC_SYNC_PEER_H
#define ZEL_TESTS_PLATFORM_SYNC_SYNC_PEER_H

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace zt {

class SyncPeer {
 public:
  SyncPeer(const TempHome& home, const std::vector<std::string>& args)
      : readyFile_(home.path("run/peer.ready")),
        child_(std::make_unique<Child>(buildDir() + "/helpers/sync_peer", args)) {}
  // Until the peer says it is ready (or has ended).
  bool waitReady(int timeoutMs = 5000) {
    return waitUntil([this] { return fileExists(readyFile_) || !child_->running(); }, timeoutMs) &&
           child_->running();
  }
  int wait(int timeoutMs) { return child_->wait(timeoutMs); }
  bool sleeping() const { return sleepingInKernel(child_->pid()); }
  void kill() {
    child_->signal(9);
    (void)child_->wait(5000);
  }

 private:
  std::string readyFile_;
  std::unique_ptr<Child> child_;
};

}  // namespace zt

#endif
