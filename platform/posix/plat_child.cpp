#include "plat_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plat_net.h"

namespace plat {

bool socketPair(Fd& a, Fd& b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  a.reset(fds[0]);
  b.reset(fds[1]);
  return true;
}

int sendWithDescriptor(int socket, const void* data, size_t n, int fd) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec piece{const_cast<void*>(data), n};
  msghdr m{};
  m.msg_iov = &piece;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  ssize_t r;
  do {
    r = ::sendmsg(socket, &m, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return -1;
  // The descriptor went with the first piece; the rest is plain bytes.
  const size_t sent = static_cast<size_t>(r);
  return sent == n ? 0 : sendAll(socket, static_cast<const char*>(data) + sent, n - sent);
}

long receiveWithDescriptor(int socket, void* data, size_t n, Fd& passed) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec piece{data, n};
  msghdr m{};
  m.msg_iov = &piece;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t r;
  do {
    r = ::recvmsg(socket, &m, MSG_CMSG_CLOEXEC);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int))) continue;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    passed.reset(fd);
  }
  return static_cast<long>(r);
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
