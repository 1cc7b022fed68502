// The accounts of an installation. The service runs as an account of its
// own (ZEL_SERVICE_USER, default "zel"; empty: the installing user's), which
// setup makes where it runs as root and the account is missing, and which
// then owns the installation root. The web server's account
// (ZEL_WEB_USER, default "www-data") may read the data folder, where the
// postal-code files are served from.
//
// Modes: conf/ and run/ 0700 with coninf.dat 0600, log/ 0750 with its files
// 0640, data/ 2750 in the web server's group (files 0640), the program and
// site folders 0755 with their files' modes kept.
#ifndef ZEL_TOOLS_SETUP_INSTALL_ACCOUNT_H
#define ZEL_TOOLS_SETUP_INSTALL_ACCOUNT_H

#include "plat_ids.h"

#include <string>

#include "plat_account.h"

namespace zel::setup {

constexpr char kEnvServiceUser[] = "ZEL_SERVICE_USER";
constexpr char kEnvWebUser[] = "ZEL_WEB_USER";
constexpr char kDefaultServiceUser[] = "zel";
constexpr char kDefaultWebUser[] = "www-data";

struct ServiceAccount {
  std::string name;       // "" : no account of its own
  std::string groupName;  // its primary group
  plat::Account account;
  bool created = false;
  bool haveWebGroup = false;
  gid_t webGroup = 0;
};

enum class AccountResult { kDone, kNotRoot, kFailed };

// Reads the settings and, as root, makes the service account where it is
// missing. kNotRoot: an account is wanted but only root can make or hand
// files to it; the installation then belongs to the installing user.
[[nodiscard]] AccountResult prepareAccount(const std::string& root, ServiceAccount& out);

// Owner and modes of the installed tree (owner only as root, with an
// account). Makes run/ where it is missing.
void applyOwnership(const std::string& root, const ServiceAccount& a);

}  // namespace zel::setup

#endif
