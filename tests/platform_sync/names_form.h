// How a scoped object name is spelt on this system, for the name tests.
#ifndef ZEL_TESTS_PLATFORM_SYNC_NAMES_FORM_H
#define ZEL_TESTS_PLATFORM_SYNC_NAMES_FORM_H

#include <string>

namespace zt {

// The scoped name of `name` for the installation tag and object key.
std::string scopedNameForm(const std::string& tag, const std::string& key, const std::string& name);

}  // namespace zt

#endif
