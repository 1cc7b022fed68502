// Names of the kernel objects, scoped to one installation and one start of
// the server that creates them.
#ifndef ZEL_PLATFORM_PLAT_NAMES_H
#define ZEL_PLATFORM_PLAT_NAMES_H

#include <string>
#include <string_view>

namespace plat {

// The system's object name put into the namespace of the installation root
// (ZEL_HOME, canonical path, short hash in front) and of its current object
// key (run/objects.key, when there is one), e.g. "zelShmSem" ->
// "/zel.1a2b3c4d.<key>/zelShmSem": the folder of one start's objects, then
// the name. Two installations or two tests never meet, and nobody without
// the key can name an object. Without ZEL_HOME the names fall into one
// fixed namespace of their own; a root without a key file uses "nokey".
std::string scopedName(std::string_view name);

// Same for an explicit root (canonicalised when it exists).
std::string scopedNameFor(std::string_view root, std::string_view name);

// "/zel.<hash>." for `root`: the start of the folder of every key, for
// finding the leftovers of earlier starts.
std::string rootPrefixFor(std::string_view root);

// The 8 hex digits that stand for `root` in those names; also what tells
// one installation's files in a shared system folder from another's.
std::string installationTag(std::string_view root);

// Draws a new object key for `root` and replaces the key file whole (0600).
// Called by the creator of the objects before it creates them. False with
// errno set on failure.
[[nodiscard]] bool renewObjectKey(std::string_view root);

// n bytes from the kernel's random source (getrandom); false when it fails.
[[nodiscard]] bool randomBytes(void* out, size_t n);

}  // namespace plat

#endif
