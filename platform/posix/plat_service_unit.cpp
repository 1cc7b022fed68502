#include "plat_service_unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "plat_capture.h"
#include "plat_file.h"
#include "plat_process.h"

namespace plat {

namespace {

constexpr char kDefaultUnitDir[] = "/etc/systemd/system";
constexpr int kReloadTimeoutMs = 30000;

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string unitPath(const std::string& name) { return serviceUnitDir() + "/" + name + ".service"; }

bool systemdRuns() { return isDirectory("/run/systemd/system"); }

// systemd reads unit files only on a reload. Only where systemd is the
// running init and the default folder is used; a test folder is never loaded.
void reloadManager() {
  if (std::getenv("ZEL_SYSTEMD_DIR") != nullptr || !systemdRuns()) return;
  ProcessOptions options;
  options.searchPath = true;
  int pid = -1;
  // Not run, or failed: the unit is read at the next reload or boot, which
  // is all a reload would have done sooner.
  if (!startProcess({"systemctl", "daemon-reload"}, options, &pid)) return;
  if (waitProcess(pid, kReloadTimeoutMs) == ProcessWait::kRunning) {
    // A hung systemctl is ended and reaped, never left behind as a zombie.
    (void)killProcess(pid);
    (void)waitProcess(pid, -1);
  }
}

}  // namespace

std::string serviceUnitDir() {
  const char* dir = std::getenv("ZEL_SYSTEMD_DIR");
  return (dir != nullptr && *dir != '\0') ? dir : kDefaultUnitDir;
}

UnitResult serviceRegister(const std::string& name, const std::string& unitText) {
  if (!isDirectory(serviceUnitDir())) return UnitResult::kNoManager;
  const std::string path = unitPath(name);
  // O_EXCL on the final name first: an existing unit is never replaced.
  int guard = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (guard < 0) return UnitResult::kFailed;
  ::close(guard);
  if (replaceFile(path, unitText, 0644, Durability::kDurable) != ReplaceResult::kDone) {
    ::unlink(path.c_str());
    return UnitResult::kFailed;
  }
  reloadManager();
  return UnitResult::kDone;
}

UnitResult serviceUnregister(const std::string& name) { return serviceUnregisterFile(unitPath(name)); }

UnitResult serviceUnregisterFile(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || !isDirectory(slash == 0 ? "/" : path.substr(0, slash))) {
    return UnitResult::kNoManager;
  }
  if (::unlink(path.c_str()) != 0) return UnitResult::kFailed;
  reloadManager();
  return UnitResult::kDone;
}

std::string serviceUnitPathFromManager(const std::string& name) {
  if (!systemdRuns()) return "";
  std::string out;
  if (!runAndCapture({"systemctl", "show", "-p", "FragmentPath", "--value", name + ".service"}, out,
                     kReloadTimeoutMs)) {
    return "";
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.size() > 1 && out[0] == '/' ? out : "";
}

}  // namespace plat
