// bench-libs: zelSockApl
//
// Bursts of concurrent log writers against the real application log
// receiver: 1, 8 and 100 writers, each calling ZelLogWrite in a loop.
// Reports records per second, the slowest single call, and whether every
// record reached the file (lines counted). The baseline is another receiver
// program measured in the same run, alternating with the one under test
// (for instance the build of an earlier commit):
//
//   unshare -n sh -c 'ip link set lo up &&
//     build-rel/bin/bench_log_burst build-rel/bin/zelAplLog OLD/bin/zelAplLog'
//
// The writers of the receiver under test are one-record writers (threads of
// this process), or with ZEL_BURST_KEPT=1 kept writers: processes of their
// own, each with its kept connection (ZelLogKeep), as the gateway's request
// processes and the servers write. The baseline's writers are always
// one-record writers. ZEL_BURST_SHORT=1: a few records each (CI).
//
// Uses the fixed port 10013: run it in a network namespace of its own. It
// has a main of its own (not Google Benchmark's): the figures are a burst's,
// not a loop's.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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

// What one writer did: the time of each call, and the calls that failed.
struct WriterLog {
  std::vector<long> callUs;
  long failed = 0;  // reported, not counted: the file's lines tell what arrived
};

void writeRecords(int w, int perWriter, WriterLog& out) {
  char text[96];
  for (int i = 0; i < perWriter; ++i) {
    std::snprintf(text, sizeof text, "writer %03d record %05d: a typical short application log message", w, i);
    auto t0 = Clock::now();
    if (ZelLogWrite("benchWriter", text, 0) != 0) ++out.failed;
    out.callUs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
  }
}

// One-record writers: threads of this process.
std::vector<WriterLog> threadWriters(int writers, int perWriter) {
  std::vector<WriterLog> logs(static_cast<size_t>(writers));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      while (!go.load()) std::this_thread::yield();
      writeRecords(w, perWriter, logs[static_cast<size_t>(w)]);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  return logs;
}

// Kept writers: one process each, started together by a byte on a pipe;
// each sends its call times back over a socket pair.
std::vector<WriterLog> keptWriters(int writers, int perWriter) {
  int start[2];
  if (::pipe(start) != 0) return {};
  std::vector<int> results;
  std::vector<pid_t> pids;
  for (int w = 0; w < writers; ++w) {
    int sp[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sp) != 0) break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(sp[0]);
      ::close(start[1]);
      ZelLogKeep(1);
      char go;
      if (::read(start[0], &go, 1) != 1) ::_exit(1);
      WriterLog log;
      log.callUs.reserve(static_cast<size_t>(perWriter));
      writeRecords(w, perWriter, log);
      const long head[2] = {log.failed, static_cast<long>(log.callUs.size())};
      (void)!::write(sp[1], head, sizeof head);
      (void)!::write(sp[1], log.callUs.data(), log.callUs.size() * sizeof(long));
      ::_exit(0);
    }
    ::close(sp[1]);
    results.push_back(sp[0]);
    pids.push_back(pid);
  }
  ::close(start[0]);
  const std::string go(static_cast<size_t>(writers), 'g');
  (void)!::write(start[1], go.data(), go.size());
  ::close(start[1]);
  std::vector<WriterLog> logs(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    long head[2] = {0, 0};
    if (::recv(results[i], head, sizeof head, MSG_WAITALL) == static_cast<ssize_t>(sizeof head)) {
      logs[i].failed = head[0];
      logs[i].callUs.resize(static_cast<size_t>(head[1]));
      (void)::recv(results[i], logs[i].callUs.data(), logs[i].callUs.size() * sizeof(long), MSG_WAITALL);
    } else {
      logs[i].failed = perWriter;
    }
    ::close(results[i]);
    ::waitpid(pids[i], nullptr, 0);
  }
  return logs;
}

Result burst(const std::string& logFile, int writers, int perWriter, bool kept) {
  const size_t before = countLines(logFile);
  auto t0 = Clock::now();
  const std::vector<WriterLog> logs = kept ? keptWriters(writers, perWriter) : threadWriters(writers, perWriter);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const size_t expected = before + static_cast<size_t>(writers) * perWriter;
  for (int i = 0; i < 300 && countLines(logFile) < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Result r;
  r.recordsPerSecond = writers * perWriter / seconds;
  std::vector<long> all;
  for (const auto& l : logs) all.insert(all.end(), l.callUs.begin(), l.callUs.end());
  std::sort(all.begin(), all.end());
  r.slowestMs = all.empty() ? 0 : all.back() / 1000.0;
  r.p99Ms = all.empty() ? 0 : all[all.size() * 99 / 100] / 1000.0;
  // A failed call's record is not in the file: the lines tell the loss.
  r.lost = static_cast<long>(expected) - static_cast<long>(countLines(logFile));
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
  // run/ holds the receiver's Unix socket, which kept writers use;
  // ZEL_BURST_TCP=1 leaves it out, so they keep TCP connections.
  if (std::getenv("ZEL_BURST_TCP") == nullptr) ::mkdir((std::string(home) + "/run").c_str(), 0711);
  setenv("ZEL_HOME", home, 1);
  const std::string logFile = logDir + "/aplLog.txt";

  const bool kept = std::getenv("ZEL_BURST_KEPT") != nullptr && std::string(std::getenv("ZEL_BURST_KEPT")) == "1";
  const bool shortRun = std::getenv("ZEL_BURST_SHORT") != nullptr;
  std::printf("writers under test: %s; baseline: one-record writers\n", kept ? "kept connections" : "one-record");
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
    const int perWriter = shortRun ? 5 : writers == 1 ? 2000 : writers <= 8 ? 4000 / writers : 5000 / writers;
    for (int round = 0; round < rounds; ++round) {
      Result r[2];
      // Alternate which receiver goes first.
      for (int k = 0; k < 2; ++k) {
        const int which = (round + k) % 2;
        pid_t pid = startReceiver(programs[which]);
        if (pid < 0) return 1;
        r[which] = burst(logFile, writers, perWriter, kept && which == 0);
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
