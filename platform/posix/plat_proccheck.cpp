#include "plat_proccheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "plat_fd.h"
#include "plat_path.h"
#include "zel_programs.h"

namespace plat {

namespace {

// Generous for any real path; a longer one is cut and then cannot match
// by accident, since its end is lost.
constexpr size_t kPathCap = 4096;

bool isPid(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// Target of /proc/PID/exe; false when the link cannot be read (another
// user's process, a zombie, a process that just ended).
bool exePath(const char* pid, std::array<char, kPathCap>& out, size_t& len) {
  char link[320];  // "/proc/" + a directory name (at most 255) + "/exe"
  std::snprintf(link, sizeof link, "/proc/%s/exe", pid);
  ssize_t n = ::readlink(link, out.data(), out.size());
  if (n <= 0 || static_cast<size_t>(n) >= out.size()) return false;
  len = static_cast<size_t>(n);
  // A program file replaced while it runs (an update of the installation)
  // still is that program.
  constexpr std::string_view deleted(" (deleted)");
  std::string_view p(out.data(), len);
  if (p.size() > deleted.size() && p.substr(p.size() - deleted.size()) == deleted) len -= deleted.size();
  return true;
}

// Argument 0 of /proc/PID/cmdline (up to its first zero byte).
bool firstCmdlineWord(const char* pid, std::array<char, kPathCap>& out, size_t& len) {
  char file[320];
  std::snprintf(file, sizeof file, "/proc/%s/cmdline", pid);
  Fd fd(::open(file, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  ssize_t n = ::read(fd.get(), out.data(), out.size() - 1);
  if (n <= 0) return false;  // kernel threads and zombies have no command line
  out[static_cast<size_t>(n)] = '\0';
  len = std::strlen(out.data());
  return len > 0;
}

}  // namespace

bool isServerProcessPath(std::string_view path) {
  constexpr std::string_view name(zel::kServiceName);
  return path.size() >= name.size() && path.substr(path.size() - name.size()) == name;
}

// The process passes when its executable (or, unreadable, its argument 0)
// ends in "zelServer".
static bool processIsServer(const char* pid, std::array<char, kPathCap>& buf) {
  size_t len = 0;
  if (exePath(pid, buf, len)) return isServerProcessPath(std::string_view(buf.data(), len));
  return firstCmdlineWord(pid, buf, len) && isServerProcessPath(std::string_view(buf.data(), len));
}

bool serverProcessByPidFile(std::string_view root) {
  char path[kPathCap];
  if (!homePath(path, sizeof path, root, zel::kServerPidFile)) return false;
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return false;
  char text[24];
  ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return false;
  // Decimal digits, then at most a line end: anything else is no pid file.
  size_t digits = 0;
  while (digits < static_cast<size_t>(n) && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 10 || text[0] == '0') return false;
  for (size_t i = digits; i < static_cast<size_t>(n); ++i) {
    if (text[i] != '\n' && text[i] != '\r') return false;
  }
  text[digits] = '\0';
  std::array<char, kPathCap> buf;
  return processIsServer(text, buf);
}

bool serverProcessRunning() {
  std::string root;
  if (installRoot(root) && serverProcessByPidFile(root)) return true;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return false;
  std::array<char, kPathCap> buf;
  while (dirent* e = ::readdir(proc.get())) {
    if (!isPid(e->d_name)) continue;
    if (processIsServer(e->d_name, buf)) return true;
  }
  return false;
}

}  // namespace plat
