// The log rotation of the installation: the template svrbin/
// zelServer.logrotate.in, filled in and installed as the installation's
// own file (logrotate_place.h) where that folder exists, i.e. where
// logrotate is installed.
#ifndef ZEL_TOOLS_SETUP_LOGROTATE_CONF_H
#define ZEL_TOOLS_SETUP_LOGROTATE_CONF_H

#include <string>

namespace zel::setup {

constexpr char kLogrotateTemplate[] = "svrbin/zelServer.logrotate.in";

// The configuration for root; with an account, the rotated files are made
// as it ("create 0640", "su"), as logrotate wants for a folder it owns.
// False when root or the names hold what the file cannot carry (a quote,
// "$", a backquote, a backslash or a line break).
[[nodiscard]] bool makeLogrotateText(const std::string& templ, const std::string& root, const std::string& user,
                                     const std::string& group, std::string& out);

// Installs it; prints what it did. Nothing where the folder is missing.
// Replaces this root's entry in the shared file of an earlier setup.
void installLogrotate(const std::string& root, const std::string& user, const std::string& group);

}  // namespace zel::setup

#endif
