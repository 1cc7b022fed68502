/*
 * Merges this machine's accounts into the access file: the settings yield candidate entries, the
 * existing text is parsed for names it already lists, and the others are appended before the file
 * is replaced as a whole.
 */
#include "access_conf.h"

#include <cstdlib>

#include "access_policy.h"
#include "plat_account.h"
#include "install_account.h"
#include "plat_file.h"
#include "plat_path.h"
#include "plat_peer.h"
#include "zel_access.h"

namespace zel::setup {

namespace {

constexpr size_t kAccessFileMax = 64 * 1024;

bool listed(const zel::access::AccessNames& names, const AccessEntry& e) {
  // A role other than "client" is looked up among the database names.
  const std::vector<std::string>& in = std::string(e.role) == "client" ? names.clients : names.database;
  for (const std::string& n : in)
    if (n == e.name) return true;
  return false;
}

}  // namespace

std::string accessConfText(const std::string& existing, const std::vector<AccessEntry>& entries) {
  std::string text = existing;
  // Without this, a last line lacking its line feed would run into the first new entry.
  if (!text.empty() && text.back() != '\n') text += '\n';
  const zel::access::AccessNames names = zel::access::parseAccessText(existing);
  for (const AccessEntry& e : entries) {
    if (e.name.empty() || listed(names, e)) continue;
    text += e.role;
    text += ' ';
    text += e.name;
    text += '\n';
  }
  return text;
}

std::vector<AccessEntry> accessEntriesFromSettings() {
  std::vector<AccessEntry> out;
  uid_t uid;
  const char* web = std::getenv(kEnvWebUser);
  // Unset means the default account; set but empty means no client entry.
  std::string webName = web != nullptr ? web : kDefaultWebUser;
  if (!webName.empty() && plat::accountUid(webName.c_str(), uid)) out.push_back({"client", webName});

  std::string dbName;
  const char* pgdata = std::getenv(kEnvPgData);
  if (pgdata != nullptr && *pgdata != '\0' && plat::pathOwner(pgdata, uid)) {
    dbName = plat::accountName(uid);
  }
  // Reached with PGDATA unset or empty, or when the folder's owner cannot be read.
  if (dbName.empty()) dbName = kDefaultDatabaseUser;
  if (plat::accountUid(dbName.c_str(), uid)) out.push_back({"database", dbName});
  return out;
}

bool writeAccessConf(const std::string& root) {
  const std::string path = plat::homePath(root, zel::kAccessFileRel);
  std::string existing;
  (void)plat::readFileBounded(path, kAccessFileMax, existing);
  return plat::replaceFileWhole(path, accessConfText(existing, accessEntriesFromSettings()), 0600);
}

}  // namespace zel::setup
