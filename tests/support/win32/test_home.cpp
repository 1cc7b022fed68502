// The tests' installation root on Windows: a folder in the account's
// temporary folder; svrbin holds copies of the built programs (a folder
// link would need a privilege the tests do not have).
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "plat_path.h"
#include "plat_peer.h"
#include "plat_shm.h"
#include "test_support.h"

namespace zt {

namespace {
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}
}  // namespace

std::string binDir() { return envOr("ZEL_BIN_DIR", "."); }
std::string sourceDir() { return envOr("ZEL_SOURCE_DIR", "."); }
std::string buildDir() { return envOr("ZEL_BUILD_DIR", "."); }

int scaled(int ms) {
  int scale = std::atoi(envOr("ZEL_TIME_SCALE", "1").c_str());
  return ms * (scale > 0 ? scale : 1);
}

TempHome::TempHome() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no temporary folder");
  for (int i = 0;; ++i) {
    fs::path p = base / ("zelhome." + std::to_string(::GetCurrentProcessId()) + "." + std::to_string(i));
    if (fs::create_directory(p, ec)) {
      root_ = p.string();
      break;
    }
    if (i > 1000) throw std::runtime_error("cannot make the test root");
  }
  for (const char* d : {"cgibin", "cgisrc", "conf", "data", "doc", "log", "run", "svrbin"}) {
    fs::create_directory(fs::path(root_) / d);
  }
  for (const auto& entry : fs::directory_iterator(binDir(), ec)) {
    // The test programs share the folder; a running one could not be
    // removed with the root.
    if (entry.path().filename().string().find("_test") != std::string::npos) continue;
    const fs::path to = fs::path(root_) / "svrbin" / entry.path().filename();
    // Copies, not links: a library this test has loaded from bin could not
    // be removed through a link to it.
    fs::copy_file(entry.path(), to, ec);
  }
  hadHome_ = plat::installRootSetting(savedHome_) != plat::RootSetting::kUnset;
  plat::setEnvironment("ZEL_HOME", root_.c_str());
}

TempHome::~TempHome() {
  plat::removeLeftovers(root_);
  std::error_code ec;
  // Programs that were just ended may still hold their files a moment.
  for (int i = 0; i < 50; ++i) {
    std::filesystem::remove_all(root_, ec);
    if (!ec) break;
    ::Sleep(100);
  }
  plat::setEnvironment("ZEL_HOME", hadHome_ ? savedHome_.c_str() : nullptr);
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled(timeoutMs));
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void allowAccount(const TempHome& home, const std::string& role, const std::string& name) {
  uid_t uid;
  if (name.empty() || !plat::accountUid(name.c_str(), uid)) return;
  const std::string path = home.path("conf/access.conf");
  std::string text = fileExists(path) ? readFile(path) : "";
  writeFile(path, text + role + " " + name + "\n");
}

// No database under Wine.
std::string clusterServerAccount() { return ""; }

}  // namespace zt
