// A scripted stand-in for zelJobSession, for the dispatcher's tests: the real
// worker cannot be told to hold a wake-up, answer garbage or die on cue.
//
//   fake_worker <index>
// Behaviour from FAKE_WORKER_<index> (default "answer"):
//   answer  answers every wake-up with its index
//   hold    answers only once the file run/release<index> exists (removed
//           then), so a test can keep the worker busy
//   stop    answers "STOP"
//   other   answers "xyz" (neither its index nor "STOP")
//   rcon    answers "RCON" to its first wake-up, then, once run/release<index>
//           exists, sends its index unasked and answers from then on
//   die     ends without answering on its first wake-up
//   exit    ends at once, never connecting
// Every wake-up appends a line "<index>\n" to log/wakeups.txt, and every
// answer that the dispatcher has read one to log/answered.txt.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_path.h"
#include "plat_pipe.h"
#include "zel_jobpipe.h"
#include "zel_objects.h"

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
  std::string wakeups = root + "/log/wakeups.txt";
  std::string answered = root + "/log/answered.txt";
  std::string release = root + "/run/release" + std::to_string(index);
  char own[8];
  std::snprintf(own, sizeof own, zel::kJobPipeIndexFormat, index);

  for (;;) {
    char buf[zel::kJobPipeMessageMax];
    size_t got = 0;
    if (plat::pipeRead(pipe, buf, sizeof buf, got, plat::kPipeNoLimit) != plat::PipeResult::kOk) return 0;
    appendLine(wakeups, index);
    if (mode == "die") return 0;
    auto waitRelease = [&] {
      while (::access(release.c_str(), F_OK) != 0) {
        if (::access(root.c_str(), F_OK) != 0) return false;  // the test is over
        ::usleep(5000);
      }
      ::unlink(release.c_str());
      return true;
    };
    if (mode == "hold" && !waitRelease()) return 0;
    if (mode == "rcon") {
      if (plat::pipeWrite(pipe, zel::kJobPipeReconnecting, 4, plat::kPipeNoLimit) != plat::PipeResult::kOk) return 0;
      if (!waitRelease()) return 0;
      mode = "answer";
    }
    const char* answer = mode == "stop" ? zel::kJobPipeStop : mode == "other" ? "xyz" : own;
    if (plat::pipeWrite(pipe, answer, std::strlen(answer), plat::kPipeNoLimit) != plat::PipeResult::kOk) return 0;
    // Once the dispatcher has read the answer, say so.
    if (plat::pipeFlush(pipe, 5000) == plat::PipeResult::kOk) appendLine(answered, index);
  }
}
