// Where an installation's log rotation is configured: one file per
// installation, "zelServer-<tag>" (the tag of its root, as in its object
// names) in the folder ZEL_LOGROTATE_DIR names, else /etc/logrotate.d. Two
// installations on one machine each keep their own file; setup writes it,
// uninstall removes it.
#ifndef ZEL_TOOLS_COMMON_LOGROTATE_PLACE_H
#define ZEL_TOOLS_COMMON_LOGROTATE_PLACE_H

#include <string>

namespace zel::tools {

constexpr char kEnvLogrotateDir[] = "ZEL_LOGROTATE_DIR";
constexpr char kDefaultLogrotateDir[] = "/etc/logrotate.d";
// The one shared file earlier setups wrote for whichever installation came last.
constexpr char kSharedLogrotateName[] = "zelServer";

std::string logrotateDir();
// The installation's file; `root` must still exist for its tag to be the
// one setup used (the tag is of the canonical path).
std::string logrotateFileFor(const std::string& root);
// The shared file of earlier setups, when it rotates `root`'s logs (and so
// is this installation's to replace or remove); else "".
std::string sharedLogrotateFileOf(const std::string& root);

}  // namespace zel::tools

#endif
