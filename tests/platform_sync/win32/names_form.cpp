#include "names_form.h"

namespace zt {

// "Global\zel.<tag>.<key>.<name>": one namespace for the service's session
// and its tools'; a kernel object name holds no further backslash.
std::string scopedNameForm(const std::string& tag, const std::string& key, const std::string& name) {
  return "Global\\zel." + tag + "." + key + "." + name;
}

}  // namespace zt
