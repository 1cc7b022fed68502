// bench-libs: zelShmCom
// One request through the shared-memory queue (add, take, reply, fetch, on
// the areas the process keeps mapped) against the baseline of copying the same text
// the same four times with memcpy; and the same round trip with zelShmSem
// taken around every operation, as the server and the workers do.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "plat_sync.h"
#include "zel_objects.h"
#include "zel_shm.h"
#include "zel_shmcom.h"

namespace {

// A queue of its own, in a throwaway installation root, for the whole run.
bool queueReady() {
  static const bool ready = [] {
    static char root[] = "/tmp/zelbench.XXXXXX";
    if (mkdtemp(root) == nullptr) return false;
    setenv("ZEL_HOME", root, 1);
    std::atexit([] { rmdir(root); });
    return zelCreateShmSpace() == 0;
  }();
  return ready;
}

std::string textOf(benchmark::State& state) { return std::string(static_cast<size_t>(state.range(0)), 'q'); }

bool roundTrip(const std::string& text, std::vector<char>& buf, plat::NamedSemaphore* lock) {
  const int32_t len = static_cast<int32_t>(text.size());
  int32_t slot[zel::kShmSlotWords], length, session, index, waiting;
  char* out = buf.data();
  auto locked = [lock](auto op) {
    if (lock != nullptr && lock->wait() != plat::WaitResult::kSignaled) return -1;
    int32_t rc = op();
    if (lock != nullptr && !lock->release()) return -1;
    return rc;
  };
  return locked([&] { return zelShmRecordAdd(text.data(), len, zel::kAddRequest, 0, 5, &waiting); }) == 0 &&
         locked([&] { return zelShmRecordGet(0, zel::kGetTake, slot, &length, &out, &session, &index, &waiting); }) ==
             0 &&
         locked([&] { return zelShmRecordAdd(out, len, zel::kAddReply, index, session, &waiting); }) == 0 &&
         locked([&] { return zelShmRecordGet(5, zel::kGetFetch, slot, &length, &out, &session, &index, &waiting); }) ==
             0;
}

void BM_MemcpyBaseline(benchmark::State& state) {
  const std::string text = textOf(state);
  std::vector<char> a(zel::kQueueTextBufSize), b(zel::kQueueTextBufSize);
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {  // in and out, for the request and the reply
      std::memcpy(a.data(), text.data(), text.size());
      benchmark::ClobberMemory();
      std::memcpy(b.data(), a.data(), text.size());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()) * 4);
}

void BM_QueueRoundTrip(benchmark::State& state) {
  if (!queueReady()) {
    state.SkipWithError("no queue");
    return;
  }
  const std::string text = textOf(state);
  std::vector<char> buf(zel::kQueueTextBufSize);
  for (auto _ : state) {
    if (!roundTrip(text, buf, nullptr)) {
      state.SkipWithError("queue operation failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()) * 4);
}

void BM_QueueRoundTripLocked(benchmark::State& state) {
  if (!queueReady()) {
    state.SkipWithError("no queue");
    return;
  }
  static plat::NamedSemaphore lock;
  if (!lock.isOpen() && !lock.create(zel::kShmSemName, zel::kShmSemInitial, zel::kShmSemMax)) {
    state.SkipWithError("no zelShmSem");
    return;
  }
  const std::string text = textOf(state);
  std::vector<char> buf(zel::kQueueTextBufSize);
  for (auto _ : state) {
    if (!roundTrip(text, buf, &lock)) {
      state.SkipWithError("queue operation failed");
      return;
    }
  }
}

}  // namespace

constexpr int64_t kLongest = static_cast<int64_t>(zel::kQueueTextMax);
BENCHMARK(BM_MemcpyBaseline)->Arg(100)->Arg(1000)->Arg(kLongest);
BENCHMARK(BM_QueueRoundTrip)->Arg(100)->Arg(1000)->Arg(kLongest);
BENCHMARK(BM_QueueRoundTripLocked)->Arg(100)->Arg(kLongest);
