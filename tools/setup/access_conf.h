// conf/access.conf: the accounts besides the installation's own that the
// servers serve. setup names the web server's account (ZEL_WEB_USER, default
// www-data) as a client and the database server's account (the owner of the
// cluster's data folder PGDATA, else "postgres") as the database; an account
// that does not exist on this machine is left out. Lines already in the file
// stay, so an administrator's additions survive a second setup.
#ifndef ZEL_TOOLS_SETUP_ACCESS_CONF_H
#define ZEL_TOOLS_SETUP_ACCESS_CONF_H

#include <string>
#include <vector>

namespace zel::setup {

constexpr char kEnvPgData[] = "PGDATA";
constexpr char kDefaultDatabaseUser[] = "postgres";

struct AccessEntry {
  const char* role;  // "client" or "database"
  std::string name;
};

// `existing` with a line for each entry it does not list yet (same role and
// name), each ending in a line feed.
std::string accessConfText(const std::string& existing, const std::vector<AccessEntry>& entries);

// The entries for this machine: the settings above, accounts that exist only.
std::vector<AccessEntry> accessEntriesFromSettings();

// Writes <root>/conf/access.conf (0600); false when it cannot be written.
[[nodiscard]] bool writeAccessConf(const std::string& root);

}  // namespace zel::setup

#endif
