// System accounts and the owner and mode of installed files. The service
// runs as an account of its own; the installation root belongs to it.
#ifndef ZEL_PLATFORM_PLAT_ACCOUNT_H
#define ZEL_PLATFORM_PLAT_ACCOUNT_H

#include "plat_ids.h"

#include <string>

namespace plat {

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;  // the account's primary group
};

// The account of that name; false when there is none.
[[nodiscard]] bool findAccount(const std::string& name, Account& out);
// The group of that name; false when there is none.
[[nodiscard]] bool findGroup(const std::string& name, gid_t& out);

// Makes a system account with a group of its own, no login shell and no
// home folder made (useradd, no shell), unless it exists. `home` is only
// recorded. False when it neither exists nor could be made.
[[nodiscard]] bool ensureSystemAccount(const std::string& name, const std::string& home, Account& out);

// Sets owner, group and mode of one path (not following a symbolic link for
// the owner). uid or gid (uid_t)-1 / (gid_t)-1 leave that part as it is.
[[nodiscard]] bool setOwnerAndMode(const std::string& path, uid_t uid, gid_t gid, mode_t mode);

// The name of an account; "" when it has none.
std::string accountName(uid_t uid);

// The name of a group; "" when it has none.
std::string groupName(gid_t gid);

// True while this process runs with root's rights.
bool runningAsRoot();

}  // namespace plat

#endif
