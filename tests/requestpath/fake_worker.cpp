// A scripted stand-in for zelJobSession, for the dispatcher's tests: the real
// worker cannot be told to hold a request, say garbage or die on cue. It
// takes counts of zelJobSem as the real one does (slices of a second, its
// pipe's end between them) and keeps its note (taken, counted) in the
// dispatcher's area, but never looks at the queue.
//
//   fake_worker <index>
// Behaviour from FAKE_WORKER_<index> (default "answer"):
//   answer  takes every count and says nothing
//   hold    holds each count (noted as a request taken) until the file
//           run/release<index> exists (removed then), so a test can keep the
//           worker busy
//   stop    answers its first count with "STOP"
//   other   says "xyz" (neither its index, "RCON" nor "STOP") after each count
//   rcon    the first of the workers to take a count (log/rcon, holding its
//           index) says "RCON", then once run/release<index> exists its index;
//           the others answer
//   die     ends on its first count without spending it (noted as counted),
//           once per index (log/died<index>): its replacement answers
//   exit    ends at once, never connecting
// Every count taken appends a line "<index>\n" to log/wakeups.txt.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_path.h"
#include "plat_pipe.h"
#include "plat_shm.h"
#include "plat_sync.h"
#include "zel_jobpipe.h"
#include "zel_objects.h"
#include "zel_workerjobs.h"

namespace {

void appendLine(const std::string& path, int index) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = std::to_string(index) + "\n";
  ssize_t w = ::write(fd, line.data(), line.size());
  (void)w;
  ::close(fd);
}

}  // namespace

bool createOnce(const std::string& path, int index) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = std::to_string(index);
  ssize_t w = ::write(fd, text.data(), text.size());
  (void)w;
  ::close(fd);
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  int index = std::atoi(argv[1]);
  std::string root;
  if (plat::installRootSetting(root) == plat::RootSetting::kUnset) return 1;
  std::string var = "FAKE_WORKER_" + std::to_string(index);
  std::string mode = std::getenv(var.c_str()) ? std::getenv(var.c_str()) : "answer";
  if (mode == "exit") return 0;

  char name[32];
  std::snprintf(name, sizeof name, zel::kJobPipeFormat, index);
  plat::Fd pipe;
  if (!plat::pipeConnect(root + "/" + name, pipe)) return 1;
  plat::NamedSemaphore jobSem;
  if (!jobSem.open(zel::kJobSemName)) return 1;
  plat::SharedMemory notes;
  zel::WorkerJob* note = nullptr;
  if (notes.open(zel::kWorkerJobsName, sizeof(zel::WorkerJobs))) {
    note = &static_cast<zel::WorkerJobs*>(notes.data())->workers[index];
  }
  std::string wakeups = root + "/log/wakeups.txt";
  std::string release = root + "/run/release" + std::to_string(index);
  char own[8];
  std::snprintf(own, sizeof own, zel::kJobPipeIndexFormat, index);
  auto say = [&](const char* text) {
    return plat::pipeWrite(pipe, text, std::strlen(text), plat::kPipeNoLimit) == plat::PipeResult::kOk;
  };
  auto waitRelease = [&] {
    while (::access(release.c_str(), F_OK) != 0) {
      if (::access(root.c_str(), F_OK) != 0) return false;  // the test is over
      ::usleep(5000);
    }
    ::unlink(release.c_str());
    return true;
  };

  for (;;) {
    const plat::WaitResult w = jobSem.wait(1000);
    if (w == plat::WaitResult::kTimeout) {
      char buf[zel::kJobPipeMessageMax];
      size_t got = 0;
      if (plat::pipeRead(pipe, buf, sizeof buf, got, 0) == plat::PipeResult::kBroken) return 0;
      continue;
    }
    if (w != plat::WaitResult::kSignaled) return 1;
    appendLine(wakeups, index);
    if (mode == "die" && createOnce(root + "/log/died" + std::to_string(index), index)) {
      if (note != nullptr) note->counted = 1;
      return 0;
    }
    if (mode == "hold") {
      if (note != nullptr) note->taken = 1;
      if (!waitRelease()) return 0;
      if (note != nullptr) note->taken = 0;
    }
    if (mode == "stop") {
      if (say(zel::kJobPipeStop)) (void)plat::pipeFlush(pipe, 5000);
      return 0;
    }
    if (mode == "other" && !say("xyz")) return 0;
    if (mode == "rcon" && createOnce(root + "/log/rcon", index)) {
      if (!say(zel::kJobPipeReconnecting) || !waitRelease() || !say(own)) return 0;
    }
  }
}
