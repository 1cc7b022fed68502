#include "install_account.h"

#include <cstdlib>
#include <vector>

#include "plat_folder.h"

namespace zel::setup {

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

// A folder and the regular files directly in it.
// Single failures are passed over, as with the copy.
void folder(const std::string& path, uid_t uid, gid_t gid, mode_t dirMode, mode_t fileMode, bool keepFileModes) {
  (void)plat::setOwnerAndMode(path, uid, gid, dirMode);
  std::vector<std::string> names;
  if (!plat::listFolder(path, names)) return;
  for (const std::string& name : names) {
    const std::string p = path + "/" + name;
    if (plat::pathKind(p, plat::Links::kNoFollow) != plat::PathKind::kFile) continue;
    (void)plat::setOwnerAndMode(p, uid, gid, keepFileModes ? plat::permissionBits(p) : fileMode);
  }
}

}  // namespace

AccountResult prepareAccount(const std::string& root, ServiceAccount& out) {
  out.name = setting(kEnvServiceUser, kDefaultServiceUser);
  if (out.name.empty()) return AccountResult::kDone;
  if (!plat::runningAsRoot()) {
    out.name.clear();
    return AccountResult::kNotRoot;
  }
  plat::Account existing;
  out.created = !plat::findAccount(out.name, existing);
  if (!plat::ensureSystemAccount(out.name, root, out.account)) return AccountResult::kFailed;
  out.groupName = plat::groupName(out.account.gid);
  out.haveWebGroup = plat::findGroup(setting(kEnvWebUser, kDefaultWebUser), out.webGroup);
  return AccountResult::kDone;
}

void applyOwnership(const std::string& root, const ServiceAccount& a) {
  const bool own = !a.name.empty();
  const uid_t uid = own ? a.account.uid : static_cast<uid_t>(-1);
  const gid_t gid = own ? a.account.gid : static_cast<gid_t>(-1);
  (void)plat::makeFolder(root + "/run", 0777);  // its mode is set below; a failure shows there

  (void)plat::setOwnerAndMode(root, uid, gid, 0755);
  for (const char* f : {"svrbin", "cgibin", "cgisrc", "doc"}) folder(root + "/" + f, uid, gid, 0755, 0, true);
  folder(root + "/conf", uid, gid, 0700, 0600, false);
  // run/ may be searched but not listed: the web server's gateway opens
  // run/zelServer.pid by name for its server check; every other file there
  // is 0600 or a socket closed to others.
  folder(root + "/run", uid, gid, 0711, 0600, false);
  folder(root + "/log", uid, gid, 0750, 0640, false);
  if (own && a.haveWebGroup) {
    // New files take the folder's group (set-group-ID), so the web server
    // can read what the CSV receiver writes.
    folder(root + "/data", uid, a.webGroup, 02750, 0640, false);
  } else {
    folder(root + "/data", uid, gid, 0755, 0644, false);
  }
}

}  // namespace zel::setup
