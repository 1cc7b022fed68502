// The throwaway installation root on Windows: a folder in the temporary
// folder; svrbin a copy of the built programs.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "plat_path.h"
#include "plat_shm.h"
#include "test_support.h"

namespace zt {

namespace {

void setHome(const std::string& value) { ::_putenv_s("ZEL_HOME", value.c_str()); }

}  // namespace

TempHome::TempHome() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "zelhome.%lu.%d", ::GetCurrentProcessId(), std::rand());
    fs::path candidate = base / name;
    if (fs::create_directory(candidate, ec)) root_ = candidate.generic_string();
  }
  if (root_.empty()) throw std::runtime_error("no temporary root");
  for (const char* d : {"cgibin", "cgisrc", "conf", "data", "doc", "log", "run"}) fs::create_directory(root_ + "/" + d);
  // Copies, not a folder link: removing the root (or a test replacing
  // svrbin) must never reach into bin through a link the C++ library may
  // not see as one, and a library this test loaded from bin stays apart.
  const fs::path bin = fs::absolute(binDir());
  fs::create_directory(root_ + "/svrbin");
  for (const auto& e : fs::directory_iterator(bin, ec)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".exe" || ext == ".dll"))
      fs::copy_file(e.path(), root_ + "/svrbin/" + e.path().filename().string(), ec);
  }
  hadHome_ = plat::installRootSetting(savedHome_) != plat::RootSetting::kUnset;
  setHome(root_);
}

TempHome::~TempHome() {
  plat::removeLeftovers(root_);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  setHome(hadHome_ ? savedHome_ : "");
}

// The C runtime's copy and the system's, which programs started from here
// inherit.
void setEnv(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
  ::SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void unsetEnv(const std::string& name) {
  ::_putenv_s(name.c_str(), "");
  ::SetEnvironmentVariableA(name.c_str(), nullptr);
}

// Access lists name accounts of the POSIX systems; the Windows peer check
// knows only the service's own account.
void allowAccount(const TempHome&, const std::string&, const std::string&) {}

std::string clusterServerAccount() { return envOr("ZEL_PG_OSUSER", ""); }

}  // namespace zt
