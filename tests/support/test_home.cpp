#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "plat_path.h"
#include "plat_shm.h"
#include "test_support.h"

namespace zt {


TempHome::TempHome() {
  char tmpl[] = "/tmp/zelhome.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  ::chmod(root_.c_str(), 0755);
  for (const char* d : {"cgibin", "cgisrc", "conf", "data", "doc", "log", "run"}) {
    std::filesystem::create_directory(root_ + "/" + d);
  }
  // The link's target must be absolute: a relative one, such as the default ".", would be resolved
  // from root_ and not from the working folder.
  std::filesystem::create_directory_symlink(std::filesystem::absolute(binDir()), root_ + "/svrbin");
  hadHome_ = plat::installRootSetting(savedHome_) != plat::RootSetting::kUnset;
  setenv("ZEL_HOME", root_.c_str(), 1);
}

TempHome::~TempHome() {
  // Kernel objects that killed programs of this root left in /dev/shm.
  plat::removeLeftovers(root_);
  // The error_code form keeps a failed removal from throwing out of the destructor. remove_all
  // deletes the svrbin link itself and does not follow it to the programs.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  if (hadHome_) {
    setenv("ZEL_HOME", savedHome_.c_str(), 1);
  } else {
    unsetenv("ZEL_HOME");
  }
}

}  // namespace zt

namespace zt {

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

void allowAccount(const TempHome& home, const std::string& role, const std::string& name) {
  if (name.empty() || ::getpwnam(name.c_str()) == nullptr) return;
  const std::string path = home.path("conf/access.conf");
  std::string text = fileExists(path) ? readFile(path) : "";
  writeFile(path, text + role + " " + name + "\n");
}

std::string clusterServerAccount() {
  if (::geteuid() != 0) {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : "";
  }
  return envOr("ZEL_PG_OSUSER", "postgres");
}

}  // namespace zt
