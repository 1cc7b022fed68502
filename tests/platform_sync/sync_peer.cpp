// The other process of the cross-process tests: started as a program, so
// the same tests run on every system (no fork on Windows). Roles:
//   answer <sem> <event> <n>  n times: wait for the semaphore, set the event
//   hold-sync <sem> <event>   creates both, then waits until it is killed
//   hold-shm <name> <size>    creates the mapping with 'P' in its first byte
//   wait <sem>                opens the semaphore and waits on it
// "ready" means run/peer.ready below ZEL_HOME exists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_file.h"
#include "plat_path.h"
#include "plat_shm.h"
#include "plat_sync.h"
#include "plat_time.h"

namespace {

bool markReady() {
  std::string root;
  return plat::installRoot(root) && plat::replaceFileWhole(plat::homePath(root, "run/peer.ready"), "ready\n");
}

[[noreturn]] void holdForever() {
  for (;;) plat::sleepMs(1000);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "answer" && argc == 5) {
    plat::NamedSemaphore sem;
    plat::NamedEvent event;
    if (!sem.open(argv[2]) || !event.open(argv[3])) return 1;
    for (int i = 0; i < std::atoi(argv[4]); ++i) {
      if (sem.wait(10000) != plat::WaitResult::kSignaled) return 2;
      if (!event.set()) return 3;
    }
    return 0;
  }
  if (role == "hold-sync" && argc == 4) {
    plat::NamedSemaphore sem;
    plat::NamedEvent event;
    if (!sem.create(argv[2], 1, 1) || !event.create(argv[3]) || !markReady()) return 1;
    holdForever();
  }
  if (role == "hold-shm" && argc == 4) {
    plat::SharedMemory m;
    if (!m.create(argv[2], std::strtoul(argv[3], nullptr, 10)) || !markReady()) return 1;
    static_cast<char*>(m.data())[0] = 'P';
    holdForever();
  }
  if (role == "wait" && argc == 3) {
    plat::NamedSemaphore sem;
    if (!sem.open(argv[2]) || !markReady()) return 1;
    return sem.wait() == plat::WaitResult::kSignaled ? 0 : 2;
  }
  std::fprintf(stderr, "usage: sync_peer answer|hold-sync|hold-shm|wait ...\n");
  return 64;
}
