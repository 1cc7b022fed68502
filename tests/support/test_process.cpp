#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "test_support.h"

extern char** environ;

namespace zt {

const char* const kProgramSuffix = "";

std::string executableOf(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

bool linkProgram(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::create_symlink(from, to, ec);
  return !ec;
}

bool sleepingInKernel(pid_t id) {
  std::string stat = readFile("/proc/" + std::to_string(id) + "/stat");
  // The state follows the command name in parentheses, which may hold anything.
  size_t close = stat.rfind(')');
  // In "12 (a) b) S 1" the last ")" is followed by a space and then the state, hence close + 2.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

long currentThreadId() { return static_cast<long>(::gettid()); }

bool waitSleeping(pid_t id, int timeoutMs) {
  return waitUntil([id] { return sleepingInKernel(id); }, timeoutMs);
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& cwd, const std::string& stderrFile,
             int stdinFd) {
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // Names in env are left out here, so an override does not appear twice and a kUnsetEnv entry,
    // skipped below too, disappears.
    if (env.count(key) == 0) envStore.push_back(kv);
  }
  for (const auto& [k, v] : env) {
    if (v != kUnsetEnv) envStore.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  // The pointers refer to the strings in envStore, so it must be complete by now: growing it later
  // could move them.
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  // With nothing to change in the child, posix_spawn is enough. A failed start throws there, while
  // after the fork it shows up as exit status 127.
  if (cwd.empty() && stderrFile.empty() && stdinFd < 0) {
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("posix_spawn failed: " + program);
    }
    return;
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Comes before the open and the exec, so a relative stderrFile or program is looked up from
    // cwd.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (stdinFd >= 0 && dup2(stdinFd, 0) < 0) _exit(127);
    if (!stderrFile.empty()) {
      int fd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(127);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

bool Child::running() {
  if (reaped_) return false;
  pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

int Child::wait(int timeoutMs) {
  if (!waitUntil([this] { return !running(); }, timeoutMs)) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void Child::signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

}  // namespace zt
