#include "install_copy.h"

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace zelsetup {

bool copyFileWhole(const std::string& from, const std::string& to) {
  std::error_code ec;
  const std::string tmp = to + ".part";
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(tmp, fs::status(from, ec).permissions(), ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return false;
  }
  return true;
}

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
      copyFileWhole(entry.path().string(), root + "/" + name + "/" + entry.path().filename().string());
    }
  }
}

}  // namespace zelsetup
