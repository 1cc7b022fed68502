// Names of the kernel objects, scoped to one installation.
#ifndef PLAT_NAMES_H
#define PLAT_NAMES_H

#include <string>
#include <string_view>

namespace plat {

// The system's object name put into the namespace of the installation root
// (ZEL_HOME, canonical path, short hash in front), e.g. "zelShmSem" ->
// "/zel.1a2b3c4d.zelShmSem". Two installations or two tests never meet.
// Without ZEL_HOME the names fall into one fixed namespace of their own.
std::string scopedName(std::string_view name);

// Same for an explicit root (canonicalised when it exists).
std::string scopedNameFor(std::string_view root, std::string_view name);

}  // namespace plat

#endif
