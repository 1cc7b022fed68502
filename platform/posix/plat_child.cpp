#include "plat_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace plat {

bool socketPair(Fd& a, Fd& b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  a.reset(fds[0]);
  b.reset(fds[1]);
  return true;
}

int forkBoundChild() {
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return static_cast<int>(pid);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the request above took effect.
  if (::getppid() != parent) ::_exit(0);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGUSR1, SIG_DFL);
  // A signal the parent takes as a descriptor reaches the child as usual.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  return 0;
}

void killChild(int pid) { ::kill(pid, SIGKILL); }

bool waitChildEnd(int pid, ChildEnd& end) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return false;
  }
  end.signaled = WIFSIGNALED(status);
  end.code = end.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
  return true;
}

void closeDescriptorsFrom(int first) { ::close_range(static_cast<unsigned>(first), ~0U, 0); }

void clearEnvironment() { ::clearenv(); }

void replaceEnvironment(const std::vector<std::string>& entries) {
  ::clearenv();
  for (const std::string& e : entries) {
    size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    ::setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
  }
}

bool openWorkingDir(Fd& out) {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  out.reset(fd);
  return true;
}

bool returnToDir(const Fd& dir) { return ::fchdir(dir.get()) == 0; }

// POSIX streams carry bytes as they are.
void useBinaryStandardStreams() {}

}  // namespace plat
