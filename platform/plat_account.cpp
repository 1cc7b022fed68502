#include "plat_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "plat_capture.h"

namespace plat {

namespace {
constexpr int kUseraddTimeoutMs = 30000;
}

bool findAccount(const std::string& name, Account& out) {
  if (name.empty()) return false;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buf{};
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  out.uid = pw.pw_uid;
  out.gid = pw.pw_gid;
  return true;
}

bool findGroup(const std::string& name, gid_t& out) {
  if (name.empty()) return false;
  struct group gr {};
  struct group* found = nullptr;
  std::array<char, 8192> buf{};
  if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  out = gr.gr_gid;
  return true;
}

std::string accountName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buf{};
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "";
  return pw.pw_name;
}

std::string groupName(gid_t gid) {
  struct group gr {};
  struct group* found = nullptr;
  std::array<char, 8192> buf{};
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "";
  return gr.gr_name;
}

bool ensureSystemAccount(const std::string& name, const std::string& home, Account& out) {
  if (findAccount(name, out)) return true;
  // A name that useradd could take for an option is never passed.
  if (name.empty() || name[0] == '-') return false;
  // useradd's own verdict does not count: the account is there afterwards
  // or it is not (another setup may have made it meanwhile).
  std::string ignored;
  (void)runAndCapture({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", home, "--shell",
                       "/usr/sbin/nologin", "--comment", "zel service", name},
                      ignored, kUseraddTimeoutMs);
  return findAccount(name, out);
}

bool setOwnerAndMode(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  bool ok = true;
  if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) {
    ok = ::lchown(path.c_str(), uid, gid) == 0;
  }
  // chmod after chown: chown clears the set-group-ID bit.
  return ::chmod(path.c_str(), mode) == 0 && ok;
}

bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace plat
