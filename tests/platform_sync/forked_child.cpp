/*
 * Forks the test process, runs a body in the copy and lets the parent follow it through a one-byte
 * pipe message and the exit status. reaped_ keeps the parent from signalling or waiting for a pid
 * it has already collected.
 */
#include "forked_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace zt {

ForkedChild::ForkedChild(const std::function<int(ForkedChild&)>& body) {
  if (::pipe2(readyPipe_, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(readyPipe_[0]);
    int rc = body(*this);
    ::_exit(rc);
  }
  ::close(readyPipe_[1]);
  readyPipe_[1] = -1;
}

ForkedChild::~ForkedChild() {
  kill();
  if (readyPipe_[0] >= 0) ::close(readyPipe_[0]);
}

void ForkedChild::ready() {
  char c = 'r';
  (void)!::write(readyPipe_[1], &c, 1);
}

bool ForkedChild::waitReady(int timeoutMs) {
  pollfd p{readyPipe_[0], POLLIN, 0};
  // If the child ends without calling ready(), its write end closes: poll reports the hang-up,
  // read returns 0 and the result is false.
  if (::poll(&p, 1, scaled(timeoutMs)) != 1) return false;
  char c = 0;
  return ::read(readyPipe_[0], &c, 1) == 1;
}

int ForkedChild::wait(int timeoutMs) {
  if (pid_ <= 0 || reaped_) return -1;
  int status = 0;
  bool done = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
  if (!done) return -1;
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ForkedChild::kill() {
  // pid_ is 0 in the child and -1 after a failed pipe or fork; kill(2) would take either as a
  // whole set of processes.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  reaped_ = true;
}

bool ForkedChild::sleeping() const { return sleepingInKernel(pid_); }

}  // namespace zt
