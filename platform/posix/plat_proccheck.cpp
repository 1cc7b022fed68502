#include "plat_proccheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

namespace {

// The pid the service's pid file names, or 0.
long pidFromFile(std::string_view root) {
  char path[kPathCap];
  if (!homePath(path, sizeof path, root, zel::kServerPidFile)) return 0;
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return 0;
  char text[24];
  ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  // Decimal digits, then at most a line end: anything else is no pid file.
  size_t digits = 0;
  while (digits < static_cast<size_t>(n) && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 10 || text[0] == '0') return 0;
  for (size_t i = digits; i < static_cast<size_t>(n); ++i) {
    if (text[i] != '\n' && text[i] != '\r') return 0;
  }
  text[digits] = '\0';
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 && pid <= 0x7fffffffL ? pid : 0;
}

bool pidIsServer(long pid, std::array<char, kPathCap>& buf) {
  char name[16];
  std::snprintf(name, sizeof name, "%ld", pid);
  return processIsServer(name, buf);
}

// A running zelServer's pid (the pid file's first), or 0.
long runningServerPid() {
  std::array<char, kPathCap> buf;
  std::string root;
  if (installRoot(root)) {
    const long pid = pidFromFile(root);
    if (pid != 0 && pidIsServer(pid, buf)) return pid;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return 0;
  while (dirent* e = ::readdir(proc.get())) {
    if (!isPid(e->d_name)) continue;
    if (processIsServer(e->d_name, buf)) return std::strtol(e->d_name, nullptr, 10);
  }
  return 0;
}

// A pidfd, or -1 (errno) where the kernel or its headers have none.
int openProcessHandle(long pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Readable once the process has ended (a zombie has).
bool handleEnded(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r != 0;
}

}  // namespace

bool serverProcessByPidFile(std::string_view root) {
  const long pid = pidFromFile(root);
  std::array<char, kPathCap> buf;
  return pid != 0 && pidIsServer(pid, buf);
}

bool serverProcessRunning() { return runningServerPid() != 0; }

ServerWatch::~ServerWatch() { forget(); }

void ServerWatch::forget() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool ServerWatch::running() {
  if (handle_ >= 0) {
    if (!handleEnded(static_cast<int>(handle_))) return true;
    forget();
  }
  const long pid = runningServerPid();
  if (pid == 0) return false;
  // The handle first, then the process checked once more: the process the
  // handle holds is the one found to be zelServer, not a later one that
  // took its pid. Without pidfds (an old kernel) every call checks in full.
  Fd fd(openProcessHandle(pid));
  std::array<char, kPathCap> buf;
  if (fd.valid() && pidIsServer(pid, buf) && !handleEnded(fd.get())) handle_ = fd.release();
  return true;
}

}  // namespace plat
