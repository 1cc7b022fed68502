#include "install_copy.h"

#include <vector>

#include "plat_file.h"
#include "plat_folder.h"

namespace zel::setup {

bool copyFileWhole(const std::string& from, const std::string& to) { return plat::copyFileReplacing(from, to); }

void copyDistribution(const std::string& source, const std::string& root) {
  // Made with every permission less the umask; setup sets the modes after.
  for (const char* name : kInstallFolders) {
    (void)plat::makeFolder(root + "/" + name, 0777);  // a failure shows as a missing file later
  }
  std::vector<std::string> entries;
  for (const char* name : kInstallFolders) {
    const std::string from = source + "/" + name;
    if (!plat::listFolder(from, entries)) continue;
    for (const std::string& entry : entries) {
      const std::string path = from + "/" + entry;
      // A link to a file is copied as the file; deeper folders are not copied.
      if (plat::pathKind(path, plat::Links::kFollow) != plat::PathKind::kFile) continue;
      (void)copyFileWhole(path, root + "/" + name + "/" + entry);  // single failures are passed over
    }
  }
}

}  // namespace zel::setup
