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
// Room for the strings of one entry: an account's, a group's (its members
// make it longer).
constexpr size_t kAccountBuffer = 4096;
constexpr size_t kGroupBuffer = 8192;

// One entry of the account or group database by `lookUp` (a getpwnam_r
// and its kin), handed to `take` while its strings are valid. False when
// there is none.
template <size_t kBufferSize, typename Entry, typename Key, typename Take>
bool lookUpEntry(int (*lookUp)(Key, Entry*, char*, size_t, Entry**), Key key, Take take) {
  Entry entry{};
  Entry* found = nullptr;
  std::array<char, kBufferSize> buf{};
  if (lookUp(key, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  take(entry);
  return true;
}

}  // namespace

bool findAccount(const std::string& name, Account& out) {
  return !name.empty() && lookUpEntry<kAccountBuffer>(::getpwnam_r, name.c_str(), [&](const passwd& pw) {
    out.uid = pw.pw_uid;
    out.gid = pw.pw_gid;
  });
}

bool findGroup(const std::string& name, gid_t& out) {
  return !name.empty() &&
         lookUpEntry<kGroupBuffer>(::getgrnam_r, name.c_str(), [&](const group& gr) { out = gr.gr_gid; });
}

std::string accountName(uid_t uid) {
  std::string name;
  (void)lookUpEntry<kAccountBuffer>(::getpwuid_r, uid, [&](const passwd& pw) { name = pw.pw_name; });  // "" if none
  return name;
}

std::string groupName(gid_t gid) {
  std::string name;
  (void)lookUpEntry<kGroupBuffer>(::getgrgid_r, gid, [&](const group& gr) { name = gr.gr_name; });  // "" if none
  return name;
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
