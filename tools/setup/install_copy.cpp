#include "install_copy.h"

#include <filesystem>

#include "plat_file.h"

namespace fs = std::filesystem;

namespace zel::setup {

bool copyFileWhole(const std::string& from, const std::string& to) { return plat::copyFileReplacing(from, to); }

void copyDistribution(const std::string& source, const std::string& root) {
  std::error_code ec;
  for (const char* name : kInstallFolders) {
    fs::create_directory(root + "/" + name, ec);
  }
  for (const char* name : kInstallFolders) {
    const std::string from = source + "/" + name;
    for (const auto& entry : fs::directory_iterator(from, ec)) {
      std::error_code typeEc;
      if (!entry.is_regular_file(typeEc)) continue;  // deeper folders are not copied
      (void)copyFileWhole(entry.path().string(), root + "/" + name + "/" + entry.path().filename().string());
    }
  }
}

}  // namespace zel::setup
