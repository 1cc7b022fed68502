// bench-libs: zeltestsupport zelCgiCom zelShmCom
//
// The peer-account check beside the request it guards, in the same run: one
// request through procCmd and the real zelEscort (reception, session, queue,
// the session event), answered at once by a worker thread that stands in for
// the dispatcher and a job session worker (no database: a real request only
// costs more, so this ratio is an upper bound of the check's share). A
// request pays two checks: the escort's of its client and procCmd's of the
// listener. Each must stay below a tenth of the request.
//
// Needs the built programs (ZEL_BIN_DIR, ZEL_BUILD_DIR for the stand-in
// zelServer) and port 10012 free, so run it in a namespace of its own:
//   ZEL_BIN_DIR=build-rel/bin ZEL_BUILD_DIR=build-rel
//   tests/run_isolated.sh build-rel/bin/bench_request_peer_check_bench
// (both lines as one command)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat_fd.h"
#include "plat_net.h"
#include "plat_peer.h"
#include "plat_sync.h"
#include "test_listen.h"
#include "test_support.h"
#include "zel_cgicom.h"
#include "zel_limits.h"
#include "zel_objects.h"
#include "zel_shm.h"
#include "zel_shmcom.h"

namespace {

constexpr char kReply[] = "00006OK0abc";

// Takes each queued request at the dispatcher's wake-up and answers it.
void answerRequests(std::atomic<bool>& stop) {
  plat::NamedSemaphore jobs, lock;
  if (!jobs.open(zel::kJobSemName) || !lock.open(zel::kShmSemName)) return;
  std::vector<char> text(zel::kQueueTextBufSize);
  while (!stop.load()) {
    if (jobs.wait(100) != plat::WaitResult::kSignaled) continue;
    int32_t slot[zel::kShmSlotWords], length = 0, session = 0, index = 0, waiting = 0;
    char* p = text.data();
    if (lock.wait() != plat::WaitResult::kSignaled) return;
    int r = zelShmRecordGet(0, zel::kGetTake, slot, &length, &p, &session, &index, &waiting);
    if (r == 0) r = zelShmRecordAdd(kReply, sizeof kReply - 1, zel::kAddReply, index, session, &waiting);
    (void)lock.release();
    if (r != 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, zel::kSessionEventFormat, session);
    plat::NamedEvent event;
    if (event.open(name)) (void)event.set();  // a lost wake shows as a slow round
  }
}

// A throwaway installation with the stand-in zelServer and a real zelEscort.
struct System {
  System() {
    standin = std::make_unique<zt::Child>(zt::buildDir() + "/helpers/zelServer", std::vector<std::string>{});
    escort = std::make_unique<zt::Child>(zt::binDir() + "/zelEscort", std::vector<std::string>{"ESCORT"});
    char last[16];
    std::snprintf(last, sizeof last, zel::kSessionEventFormat, zel::kSessionCount - 1);
    up = zt::waitUntil(
        [&] {
          plat::NamedEvent e;
          return e.open(last);
        },
        10000);
    if (up) worker = std::thread(answerRequests, std::ref(stop));
  }
  ~System() {
    stop = true;
    if (worker.joinable()) worker.join();
  }
  zt::TempHome home;
  std::unique_ptr<zt::Child> standin, escort;
  std::atomic<bool> stop{false};
  std::thread worker;
  bool up = false;
};

System& theSystem() {
  static System s;
  return s;
}

void BM_Request(benchmark::State& state) {
  if (!theSystem().up) {
    state.SkipWithError("zelEscort did not come up");
    return;
  }
  for (auto _ : state) {
    char* reply = nullptr;
    if (procCmd("procUserLogon,user1,pass1", &reply) != 0) {
      state.SkipWithError("request failed");
      return;
    }
    releaseReplyText(reply);
  }
}
BENCHMARK(BM_Request)->UseRealTime();

// The check as the escort makes it: on an accepted loopback connection.
void BM_PeerCheck(benchmark::State& state) {
  plat::Fd listener, client, server;
  if (!plat::tcpSocket(listener) || !plat::bindLoopback(listener, 0) || !plat::listenOn(listener, 4)) {
    state.SkipWithError("no listener");
    return;
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  (void)plat::connectWithRetry(ntohs(a.sin_port), 0, 0, client);
  (void)plat::acceptOn(listener, server);
  for (auto _ : state) {
    uid_t u;
    benchmark::DoNotOptimize(plat::tcpPeerUid(server, u));
  }
}
BENCHMARK(BM_PeerCheck)->UseRealTime();

}  // namespace
