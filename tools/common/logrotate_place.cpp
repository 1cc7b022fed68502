#include "logrotate_place.h"

#include <cstdlib>

#include "plat_file.h"
#include "plat_names.h"

namespace zel::tools {

namespace {

// The shipped configuration is a few hundred bytes.
constexpr size_t kConfigMax = 64 * 1024;

}  // namespace

std::string logrotateDir() {
  const char* setting = std::getenv(kEnvLogrotateDir);
  return setting != nullptr && *setting != '\0' ? setting : kDefaultLogrotateDir;
}

std::string logrotateFileFor(const std::string& root) {
  return logrotateDir() + "/" + kSharedLogrotateName + "-" + plat::installationTag(root);
}

std::string sharedLogrotateFileOf(const std::string& root) {
  const std::string shared = logrotateDir() + "/" + kSharedLogrotateName;
  std::string text;
  if (!plat::readFileBounded(shared, kConfigMax, text)) return "";
  // The first file it rotates names the root, quoted, as setup wrote it.
  return text.find("\"" + root + "/log/") != std::string::npos ? shared : "";
}

}  // namespace zel::tools
