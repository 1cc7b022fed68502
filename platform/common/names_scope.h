// What each system's plat_names supplies to the scoping written once in
// common/plat_names.cpp. Internal to the platform layer.
#ifndef ZEL_PLATFORM_COMMON_NAMES_SCOPE_H
#define ZEL_PLATFORM_COMMON_NAMES_SCOPE_H

#include <string>
#include <string_view>

#include "zel_objects.h"

namespace plat::names {

constexpr size_t kKeyHexLen = 2 * zel::kObjectKeyBytes;
// Stands in for a key file that is not ours: names nobody creates.
constexpr char kUntrustedKey[] = "untrusted";
// The namespace of a root without a key file (tests, tools).
constexpr char kNoKey[] = "nokey";

// The root as the system resolves it, so that every spelling of one root
// meets; a root that does not exist (yet) still gets a stable form.
std::string canonicalRoot(std::string_view root);
// The key of the key file, "" without one, kUntrustedKey for one that is not
// this account's alone.
std::string readKey(const std::string& keyPath);
// What changes when the key file is replaced; "" while there is none.
std::string keyStamp(const std::string& keyPath);
// The start of every name of the root's tag, and what comes between the
// key and the system's name.
std::string rootPart(const std::string& tag);
extern const char kKeySeparator[];

}  // namespace plat::names

#endif
