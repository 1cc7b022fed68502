#include "plat_procinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "plat_fd.h"
#include "plat_file.h"

namespace plat {

namespace {

constexpr size_t kLinkCap = 4096;
// /proc/net/tcp of a busy host can be large; lines are 150 bytes.
constexpr size_t kTcpTableMax = 16u << 20;

bool isPidName(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// The state letter of /proc/PID/stat follows the last ')' of the name.
bool notZombie(int pid) {
  std::string stat;
  if (!readFileBounded("/proc/" + std::to_string(pid) + "/stat", 4096, stat)) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool programOf(int pid, std::string& out) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
  char buf[kLinkCap];
  ssize_t n = ::readlink(link, buf, sizeof buf);
  if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
    out.assign(buf, static_cast<size_t>(n));
    constexpr std::string_view deleted(" (deleted)");
    if (out.size() > deleted.size() && out.compare(out.size() - deleted.size(), deleted.size(), deleted) == 0) {
      out.resize(out.size() - deleted.size());
    }
    return true;
  }
  std::string cmdline;
  if (!readFileBounded("/proc/" + std::to_string(pid) + "/cmdline", 1u << 20, cmdline)) return false;
  out.assign(cmdline.c_str());  // argument 0, up to its zero byte
  return !out.empty();
}

template <typename Match>
std::vector<int> scan(Match match) {
  std::vector<int> pids;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return pids;
  std::string program;
  while (dirent* e = ::readdir(proc.get())) {
    if (!isPidName(e->d_name)) continue;
    int pid = std::atoi(e->d_name);
    if (programOf(pid, program) && match(program) && notZombie(pid)) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

std::vector<int> processesOfProgram(const std::string& programPath) {
  return scan([&](const std::string& p) { return p == programPath; });
}

std::vector<int> processesInFolder(const std::string& folder) {
  const std::string prefix = folder + "/";
  return scan([&](const std::string& p) {
    return p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 &&
           p.find('/', prefix.size()) == std::string::npos;
  });
}

int currentPid() { return static_cast<int>(::getpid()); }

bool processAlive(int pid) { return pid > 0 && notZombie(pid); }

bool processRuns(int pid, const std::string& programPath) {
  std::string program;
  return pid > 0 && programOf(pid, program) && program == programPath && notZombie(pid);
}

std::string canonicalPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

bool loopbackListening(uint16_t port) {
  std::string table;
  if (!readFileBounded("/proc/net/tcp", kTcpTableMax, table)) return false;
  // "  sl  local_address rem_address   st ...": 0100007F:PPPP, state 0A = LISTEN.
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", static_cast<unsigned>(port));
  size_t pos = 0;
  while ((pos = table.find(want, pos)) != std::string::npos) {
    size_t lineStart = table.rfind('\n', pos);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    size_t lineEnd = table.find('\n', pos);
    std::string_view line(table.data() + lineStart,
                          (lineEnd == std::string::npos ? table.size() : lineEnd) - lineStart);
    char local[64] = {}, remote[64] = {}, state[8] = {};
    std::string copy(line);
    if (std::sscanf(copy.c_str(), " %*[^:]: %63s %63s %7s", local, remote, state) == 3 &&
        std::strcmp(local, want) == 0 && std::strcmp(state, "0A") == 0) {
      return true;
    }
    pos += std::strlen(want);
  }
  return false;
}

bool signalReopen(int pid) { return pid > 0 && ::kill(pid, SIGHUP) == 0; }
bool signalStop(int pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }
bool signalKill(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

bool processEnvironment(int pid, std::string_view name, std::string& value) {
  std::string environ;
  if (pid <= 0 || !readFileBounded("/proc/" + std::to_string(pid) + "/environ", 1u << 20, environ)) return false;
  for (size_t at = 0; at < environ.size();) {
    size_t end = environ.find('\0', at);
    if (end == std::string::npos) end = environ.size();
    std::string_view entry(environ.data() + at, end - at);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') {
      value.assign(entry.substr(name.size() + 1));
      return true;
    }
    at = end + 1;
  }
  return false;
}

std::string programName(int pid) {
  std::string program;
  if (!programOf(pid, program)) return "?";
  size_t slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

}  // namespace plat
