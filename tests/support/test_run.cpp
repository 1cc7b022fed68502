/*
 * Runs one program to its end and gathers both of its output streams. The input comes from a
 * temporary file, not a pipe, so the parent cannot block on a child that does not read it, and
 * polling both outputs together keeps either pipe from filling up and stalling the child.
 * Collecting stops when both streams have ended or the time is up.
 */
#include "test_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "test_support.h"

extern char** environ;

namespace zt {

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& stdinText,
                     const std::map<std::string, std::string>& env, const std::string& cwd, int timeoutMs) {
  RunResult result;
  std::string inPath = "/tmp/zelrun.in.XXXXXX";
  int inFd = mkstemp(inPath.data());
  if (inFd < 0) return result;
  // Only the name goes; the open descriptor keeps the file, and nothing is left to clean up later.
  unlink(inPath.c_str());
  if (write(inFd, stdinText.data(), stdinText.size()) != static_cast<ssize_t>(stdinText.size())) {
    close(inFd);
    return result;
  }
  // The write left the offset at the end, and the child shares that offset: without the rewind it
  // would read an end of file at once.
  lseek(inFd, 0, SEEK_SET);
  int outPipe[2], errPipe[2];
  // The originals close at the exec, while the copies dup2 makes on 0, 1 and 2 do not carry the
  // flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (env.count(kv.substr(0, kv.find('='))) == 0) envStore.push_back(kv);
  }
  for (const auto& [k, v] : env) {
    if (v != kUnsetEnv) envStore.push_back(k + "=" + v);
  }
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());

  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv, envp;
    for (auto& s : argStore) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    dup2(inFd, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(inFd);
  // As long as the parent held a write end, its own read end would never report an end of file.
  close(outPipe[1]);
  close(errPipe[1]);

  int left = scaled(timeoutMs);
  bool outOpen = true, errOpen = true;
  char buf[8192];
  while ((outOpen || errOpen) && left > 0) {
    // poll() ignores an entry with a negative descriptor and sets its revents to 0, so a finished
    // stream is skipped below.
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    int r = poll(fds, 2, 50);
    left -= 50;
    if (r <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  // A stream still open here means the time ran out. The kill must come first, or waitpid could
  // block for as long as the program runs.
  if (outOpen || errOpen) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (!outOpen && !errOpen && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace zt
