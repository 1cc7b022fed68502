// What uninstall may remove: an installation root, never "/", never the
// caller's home, never a folder that is no installation; and the unit file
// of this installation, found where setup put it.
#ifndef ZEL_TOOLS_UNINSTALL_INSTALL_CHECK_H
#define ZEL_TOOLS_UNINSTALL_INSTALL_CHECK_H

#include <string>

namespace zel::uninstall {

enum class RootVerdict { kInstallation, kEmpty, kSystemRoot, kHome, kNotInstallation };

// root must exist. kEmpty: an empty folder (an installation that never got
// its files), harmless to remove.
[[nodiscard]] RootVerdict judgeRoot(const std::string& root);

// The unit file to remove: <ZEL_SYSTEMD_DIR>/zelServer.service when that is
// set; else the path setup recorded in conf/unitpath.txt; else where the
// running systemd loaded it from; else the default folder's.
std::string findUnitFile(const std::string& root);

// The unit names another installation in its ZEL_HOME (a unit without a
// ZEL_HOME line counts as this installation's).
[[nodiscard]] bool unitOfOtherInstallation(const std::string& unitPath, const std::string& root,
                                           std::string& otherRoot);

}  // namespace zel::uninstall

#endif
