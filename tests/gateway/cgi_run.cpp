/*
 * Runs the CGI program as a child process with a controlled environment and returns its exit
 * status and standard output. Body and output go through unnamed temporary files instead of pipes,
 * so the child cannot block on a full pipe while the parent only waits for it to end.
 */
#include "cgi_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace zt {

namespace {

// An unnamed temporary file holding `bytes`, positioned at its start.
int tempFile(const std::string& bytes) {
  char name[] = "/tmp/zelcgi.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return -1;
  // The open descriptor keeps the file alive; its storage goes once the last descriptor is closed.
  unlink(name);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

bool ownVariable(const std::string& kv) {
  for (const char* k : {"QUERY_STRING=", "REQUEST_METHOD=", "CONTENT_LENGTH=", "CONTENT_TYPE="}) {
    if (kv.rfind(k, 0) == 0) return true;
  }
  return false;
}

}  // namespace

CgiResult runCgi(const CgiRequest& request, int timeoutMs) {
  CgiResult result;
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Inherited request variables are dropped, and so is any name that request.env sets, so the
    // inherited value cannot compete with it.
    if (ownVariable(kv) || request.env.count(kv.substr(0, kv.find('='))) != 0) continue;
    envStore.push_back(kv);
  }
  if (request.query) envStore.push_back("QUERY_STRING=" + *request.query);
  for (const auto& [k, v] : request.env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers refer into envStore, which must not change from here until execve.
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = request.wrapper;
  argStore.push_back(binDir() + "/zelCgiScript.cgi");
  std::vector<char*> argv;
  for (auto& s : argStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in = tempFile(request.body);
  int out = tempFile("");
  if (in < 0 || out < 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(request.cwd.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  close(in);
  int status = 0;
  bool ended = pid > 0 && waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
  // On timeout the child is killed and reaped; result.status keeps its default, but output written
  // so far is still returned.
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (ended && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  // The child shares this file offset, so its writes left it at their end.
  lseek(out, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<size_t>(n));
  close(out);
  return result;
}

}  // namespace zt
