// fork + exec with an error pipe.
//
// Between fork and exec the child may run only async-signal-safe calls (the
// parent can be multi-threaded), so everything it needs (path, argv array,
// descriptors) is prepared before the fork. The child reports an exec (or
// chdir) failure as a tagged message on a close-on-exec pipe; a successful
// exec closes the pipe, and the parent reads until end of file. A detached
// start forks twice: the middle process reports the grandchild's pid on the
// same pipe and ends at once, so the parent reaps it right away and the
// grandchild is adopted by init.
#include "plat_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plat_fd.h"
#include "plat_time.h"

namespace plat {

namespace {

enum : int { kTagPid = 1, kTagError = 2 };

struct PipeMessage {
  int tag;
  int value;
};

void report(int fd, int tag, int value) {
  PipeMessage m{tag, value};
  // One write below PIPE_BUF is atomic; nothing more can be done if it fails.
  ssize_t r = ::write(fd, &m, sizeof m);
  (void)r;
}

void closeFrom(unsigned first, unsigned last) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  rlimit rl{};
  unsigned limit = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < limit) {
    limit = static_cast<unsigned>(rl.rlim_cur);
  }
  for (unsigned fd = first; fd <= last && fd < limit; ++fd) ::close(static_cast<int>(fd));
}

// Makes `from` the child's descriptor `to`, without close-on-exec.
bool redirect(int from, int to) {
  if (from < 0) return true;
  if (from == to) {
    int flags = ::fcntl(to, F_GETFD);
    return flags >= 0 && ::fcntl(to, F_SETFD, flags & ~FD_CLOEXEC) == 0;
  }
  return ::dup2(from, to) == to;
}

// The child side: async-signal-safe calls only. Never returns.
[[noreturn]] void execChild(const char* path, char* const* argv, const ProcessOptions& o, const char* workDir,
                            int errFd) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (!redirect(o.stdinFd, 0) || !redirect(o.stdoutFd, 1) || !redirect(o.stderrFd, 2)) {
    report(errFd, kTagError, errno);
    ::_exit(127);
  }
  if (workDir != nullptr && ::chdir(workDir) != 0) {
    report(errFd, kTagError, errno);
    ::_exit(127);
  }
  if (o.closeInheritedFds) {
    unsigned e = static_cast<unsigned>(errFd);
    closeFrom(3, e - 1);
    closeFrom(e + 1, ~0U);
  }
  ::execv(path, argv);
  report(errFd, kTagError, errno);
  ::_exit(127);
}

bool resolvePath(const std::string& name, bool searchPath, std::string& out) {
  if (!searchPath || name.find('/') != std::string::npos) {
    out = name;
    return true;
  }
  const char* env = std::getenv("PATH");
  std::string dirs = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      out = candidate;
      return true;
    }
    start = end + 1;
  }
  errno = ENOENT;
  return false;
}

// Blocks every signal in the calling thread across the fork, so no handler of
// ours runs in the child before the child resets the dispositions.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace

bool startProcess(const std::vector<std::string>& argv, const ProcessOptions& options, int* pid) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return false;
  }
  std::string path;
  if (!resolvePath(argv[0], options.searchPath, path)) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);

  pid_t child;
  {
    SignalBlock block;
    child = ::fork();
    if (child == 0) {
      if (!options.detached) execChild(path.c_str(), args.data(), options, workDir, writeEnd.get());
      pid_t grandchild = ::fork();
      if (grandchild == 0) execChild(path.c_str(), args.data(), options, workDir, writeEnd.get());
      if (grandchild < 0) {
        report(writeEnd.get(), kTagError, errno);
      } else {
        report(writeEnd.get(), kTagPid, grandchild);
      }
      ::_exit(0);
    }
  }
  if (child < 0) return false;
  writeEnd.reset();

  int childPid = options.detached ? -1 : child;
  int error = 0;
  PipeMessage m{};
  for (;;) {
    ssize_t r = ::read(readEnd.get(), &m, sizeof m);
    if (r < 0 && errno == EINTR) continue;
    if (r != static_cast<ssize_t>(sizeof m)) break;  // end of file: exec done (or all gone)
    if (m.tag == kTagPid) childPid = m.value;
    if (m.tag == kTagError) error = m.value;
  }
  if (options.detached) {
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (error != 0 || childPid < 0) {
    if (!options.detached) {
      int status;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    errno = error != 0 ? error : ECHILD;
    return false;
  }
  if (pid != nullptr) *pid = childPid;
  return true;
}

ProcessWait waitProcessEnd(int pid, int timeoutMs, ProcessEnd* end) {
  int64_t deadline = timeoutMs < 0 ? 0 : monotonicMs() + timeoutMs;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ProcessWait::kFailed;
    }
    if (r == pid) {
      if (end != nullptr) {
        end->signaled = WIFSIGNALED(status);
        end->code = end->signaled ? WTERMSIG(status) : WEXITSTATUS(status);
      }
      return ProcessWait::kExited;
    }
    if (monotonicMs() >= deadline) return ProcessWait::kRunning;
    sleepMs(10);
  }
}

ProcessWait waitProcess(int pid, int timeoutMs, int* exitCode) {
  ProcessEnd end;
  ProcessWait w = waitProcessEnd(pid, timeoutMs, &end);
  if (w == ProcessWait::kExited && exitCode != nullptr) *exitCode = end.signaled ? 128 + end.code : end.code;
  return w;
}

bool killProcess(int pid) {
  if (pid <= 0) {
    errno = EINVAL;
    return false;
  }
  return ::kill(pid, SIGKILL) == 0;
}

}  // namespace plat
