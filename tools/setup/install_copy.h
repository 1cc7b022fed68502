// The copy of the distribution tree into the installation root.
#ifndef ZEL_TOOLS_SETUP_INSTALL_COPY_H
#define ZEL_TOOLS_SETUP_INSTALL_COPY_H

#include <string>

namespace zel::setup {

// The folders of an installation root, in the order they are made and filled.
constexpr const char* kInstallFolders[] = {"cgibin", "cgisrc", "conf", "data", "doc", "log", "svrbin"};

// Makes each folder below root and copies the regular files that lie
// directly in source/<folder> into it, keeping their permission bits.
// Single failures are passed over.
void copyDistribution(const std::string& source, const std::string& root);

// Copies one file, keeping its permission bits; the target is written under
// a temporary name and renamed, so it is never left half-written.
[[nodiscard]] bool copyFileWhole(const std::string& from, const std::string& to);

}  // namespace zel::setup

#endif
