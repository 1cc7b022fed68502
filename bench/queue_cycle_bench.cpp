// bench-libs: zelShmCom
// One queue cycle between two processes, as a server session and a worker
// run it: the client adds a request under zelShmSem and wakes the other
// process; that one takes it, adds the reply (each under zelShmSem) and
// wakes the client, which fetches it. The baseline, measured in the same
// run, is the bare ping-pong of the two wake-ups on the same semaphores:
// the ratio is what the queue itself adds to crossing between processes.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "plat_sync.h"
#include "zel_objects.h"
#include "zel_shm.h"
#include "zel_shmcom.h"

namespace {

constexpr char kPingName[] = "benchPing";
constexpr char kPongName[] = "benchPong";
constexpr int kSession = 5;

// A queue and its objects of their own, in a throwaway installation root.
struct Objects {
  plat::NamedSemaphore shmSem, ping, pong;
  bool ok = false;
  Objects() {
    static char root[] = "/tmp/zelbench.XXXXXX";
    if (mkdtemp(root) == nullptr) return;
    setenv("ZEL_HOME", root, 1);
    std::atexit([] { rmdir(root); });
    ok = zelCreateShmSpace() == 0 && shmSem.create(zel::kShmSemName, 1, 1) && ping.create(kPingName, 0, 1) &&
         pong.create(kPongName, 0, 1);
  }
};

Objects& objects() {
  static Objects o;
  return o;
}

// The other process: answers each ping until the pipe to it closes (the
// parent ends the run by killing it).
pid_t startPeer(bool withQueue) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  plat::NamedSemaphore lock, ping, pong;
  if (!lock.open(zel::kShmSemName) || !ping.open(kPingName) || !pong.open(kPongName)) _exit(1);
  std::vector<char> buf(zel::kQueueTextBufSize);
  for (;;) {
    if (ping.wait() != plat::WaitResult::kSignaled) _exit(2);
    if (withQueue) {
      int32_t slot[zel::kShmSlotWords], length, session, index, waiting;
      char* text = buf.data();
      if (lock.wait() != plat::WaitResult::kSignaled) _exit(5);
      int32_t rc = zelShmRecordGet(0, zel::kGetTake, slot, &length, &text, &session, &index, &waiting);
      if (!lock.release()) _exit(6);
      if (rc != 0) _exit(3);
      if (lock.wait() != plat::WaitResult::kSignaled) _exit(5);
      rc = zelShmRecordAdd(text, length, zel::kAddReply, index, session, &waiting);
      if (!lock.release()) _exit(6);
      if (rc != 0) _exit(4);
    }
    (void)pong.release();
  }
}

void stopPeer(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void run(benchmark::State& state, bool withQueue) {
  Objects& o = objects();
  if (!o.ok) {
    state.SkipWithError("objects not created");
    return;
  }
  pid_t peer = startPeer(withQueue);
  const std::string text = "zelbench_echo,token-0123456789";
  std::vector<char> buf(zel::kQueueTextBufSize);
  for (auto _ : state) {
    int32_t slot[zel::kShmSlotWords], length, session, index, waiting;
    if (withQueue) {
      (void)o.shmSem.wait();
      int32_t rc =
          zelShmRecordAdd(text.data(), static_cast<int32_t>(text.size()), zel::kAddRequest, 0, kSession, &waiting);
      (void)o.shmSem.release();
      if (rc != 0) {
        state.SkipWithError("add failed");
        break;
      }
    }
    (void)o.ping.release();
    if (o.pong.wait(10000) != plat::WaitResult::kSignaled) {
      state.SkipWithError("no answer");
      break;
    }
    if (withQueue) {
      char* out = buf.data();
      (void)o.shmSem.wait();
      int32_t rc = zelShmRecordGet(kSession, zel::kGetFetch, slot, &length, &out, &session, &index, &waiting);
      (void)o.shmSem.release();
      if (rc != 0 || text != buf.data()) {
        state.SkipWithError("wrong reply");
        break;
      }
    }
  }
  stopPeer(peer);
  state.SetItemsProcessed(state.iterations());
}

void BM_SemaphorePingPong(benchmark::State& state) { run(state, false); }
void BM_QueueCycle(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_SemaphorePingPong)->UseRealTime();
BENCHMARK(BM_QueueCycle)->UseRealTime();

}  // namespace
