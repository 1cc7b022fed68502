#include "install_check.h"


#include <cstdlib>
#include <vector>

#include "plat_file.h"
#include "plat_folder.h"
#include "plat_procinfo.h"
#include "plat_service_unit.h"
#include "zel_programs.h"

namespace zel::uninstall {

namespace {

using zel::kServiceName;
constexpr size_t kUnitFileMax = 64 * 1024;

bool exists(const std::string& path, plat::PathKind kind) { return plat::pathKind(path, plat::Links::kFollow) == kind; }

bool emptyFolder(const std::string& path) {
  std::vector<std::string> names;
  // A folder that cannot be listed does not count as empty.
  return exists(path, plat::PathKind::kFolder) && plat::listFolder(path, names) && names.empty();
}

bool sameFolder(const std::string& a, const char* b) {
  return b != nullptr && *b != '\0' && plat::canonicalPath(a) == plat::canonicalPath(b);
}

}  // namespace

RootVerdict judgeRoot(const std::string& root) {
  const std::string canonical = plat::canonicalPath(root);
  if (canonical == "/") return RootVerdict::kSystemRoot;
  if (sameFolder(canonical, std::getenv("HOME")) || sameFolder(canonical, plat::accountHomeFolder().c_str())) {
    return RootVerdict::kHome;
  }
  if (exists(root + "/" + zel::kServiceProgram, plat::PathKind::kFile) &&
      exists(root + "/conf", plat::PathKind::kFolder)) {
    return RootVerdict::kInstallation;
  }
  if (emptyFolder(root)) return RootVerdict::kEmpty;
  return RootVerdict::kNotInstallation;
}

std::string findUnitFile(const std::string& root) {
  const std::string file = std::string(kServiceName) + ".service";
  if (const char* dir = std::getenv("ZEL_SYSTEMD_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/" + file;
  }
  std::string recorded;
  if (plat::readFileBounded(root + "/conf/unitpath.txt", 4096, recorded)) {
    // Keeps the first line; without a line break, find gives npos and the whole text stays. A
    // relative path is passed over.
    recorded = recorded.substr(0, recorded.find('\n'));
    if (!recorded.empty() && recorded[0] == '/') return recorded;
  }
  std::string loaded = plat::serviceUnitPathFromManager(kServiceName);
  if (!loaded.empty()) return loaded;
  return plat::serviceUnitDir() + "/" + file;
}

bool unitOfOtherInstallation(const std::string& unitPath, const std::string& root, std::string& otherRoot) {
  std::string text;
  if (!plat::readFileBounded(unitPath, kUnitFileMax, text)) return false;
  const std::string key = "Environment=\"ZEL_HOME=";
  size_t pos = text.find(key);
  if (pos == std::string::npos) return false;
  size_t end = text.find('"', pos + key.size());
  // The value as setup quoted it: a root with quotes, '%' or '$' reads
  // escaped here and so never matches; such a unit is left alone.
  otherRoot = text.substr(pos + key.size(), end == std::string::npos ? std::string::npos : end - pos - key.size());
  return otherRoot != root && plat::canonicalPath(otherRoot) != plat::canonicalPath(root);
}

}  // namespace zel::uninstall
