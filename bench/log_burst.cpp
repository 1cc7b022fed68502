// bench-libs: zelSockApl
//
// Bursts of concurrent log writers against the real application log
// receiver: 1, 8 and 100 threads, each calling ZelLogWrite in a loop.
// Reports records per second, the slowest single call, and whether every
// record reached the file (lines counted). The baseline is another receiver
// program measured in the same run, alternating with the one under test
// (for instance the build of an earlier commit):
//
//   unshare -n sh -c 'ip link set lo up &&
//     build-rel/bin/bench_log_burst build-rel/bin/zelAplLog OLD/bin/zelAplLog'
//
// Uses the fixed port 10013: run it in a network namespace of its own. It
// has a main of its own (not Google Benchmark's): the figures are a burst's,
// not a loop's.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zel_limits.h"
#include "zel_sockcom.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double recordsPerSecond = 0;
  double slowestMs = 0;
  double p99Ms = 0;
  long lost = 0;
};

size_t countLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

bool listening() {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", zel::kPortAplLog);
  while (std::getline(in, line)) {
    if (line.find(std::string("0100007F") + port) != std::string::npos && line.find(" 0A ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

pid_t startReceiver(const std::string& program) {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  for (int i = 0; i < 500 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pid;
}

Result burst(const std::string& logFile, int writers, int perWriter) {
  const size_t before = countLines(logFile);
  std::vector<std::vector<long>> callUs(static_cast<size_t>(writers));
  std::atomic<long> failed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      while (!go.load()) std::this_thread::yield();
      char text[96];
      for (int i = 0; i < perWriter; ++i) {
        std::snprintf(text, sizeof text, "writer %03d record %05d: a typical short application log message", w, i);
        auto t0 = Clock::now();
        if (ZelLogWrite("benchWriter", text, 0) != 0) ++failed;
        callUs[static_cast<size_t>(w)].push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
      }
    });
  }
  auto t0 = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const size_t expected = before + static_cast<size_t>(writers) * perWriter;
  for (int i = 0; i < 300 && countLines(logFile) < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Result r;
  r.recordsPerSecond = writers * perWriter / seconds;
  std::vector<long> all;
  for (const auto& v : callUs) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  r.slowestMs = all.empty() ? 0 : all.back() / 1000.0;
  r.p99Ms = all.empty() ? 0 : all[all.size() * 99 / 100] / 1000.0;
  r.lost = static_cast<long>(expected) - static_cast<long>(countLines(logFile)) + failed.load();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RECEIVER BASELINE_RECEIVER [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string programs[2] = {argv[1], argv[2]};
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 2;
  char home[] = "/tmp/zel-logburst-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  const std::string logDir = std::string(home) + "/log";
  ::mkdir(logDir.c_str(), 0755);
  setenv("ZEL_HOME", home, 1);
  const std::string logFile = logDir + "/aplLog.txt";

  std::printf("%-8s %-6s %11s %11s %7s %10s %10s %10s %10s\n", "writers", "round", "records/s", "baseline/s", "ratio",
              "p99 ms", "slowest ms", "base p99", "base max");
  // ZEL_BURST_WRITERS=100 runs that one burst size only (for a profile of it).
  std::vector<int> sizes{1, 8, 100};
  if (const char* only = std::getenv("ZEL_BURST_WRITERS")) sizes = {std::atoi(only)};
  for (int writers : sizes) {
    if (writers < 1) {
      std::fprintf(stderr, "ZEL_BURST_WRITERS: a number of writers, at least 1\n");
      return 2;
    }
    const int perWriter = writers == 1 ? 2000 : writers <= 8 ? 4000 / writers : 5000 / writers;
    for (int round = 0; round < rounds; ++round) {
      Result r[2];
      // Alternate which receiver goes first.
      for (int k = 0; k < 2; ++k) {
        const int which = (round + k) % 2;
        pid_t pid = startReceiver(programs[which]);
        if (pid < 0) return 1;
        r[which] = burst(logFile, writers, perWriter);
        ZelLogWrite("bench", "", zel::kLogStopCode);
        int status = 0;
        waitpid(pid, &status, 0);
      }
      std::printf("%-8d %-6d %11.0f %11.0f %7.2f %10.2f %10.2f %10.2f %10.2f%s\n", writers, round + 1,
                  r[0].recordsPerSecond, r[1].recordsPerSecond, r[0].recordsPerSecond / r[1].recordsPerSecond,
                  r[0].p99Ms, r[0].slowestMs, r[1].p99Ms, r[1].slowestMs,
                  r[0].lost || r[1].lost
                      ? (" lost " + std::to_string(r[0].lost) + " / baseline " + std::to_string(r[1].lost)).c_str()
                      : "");
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
