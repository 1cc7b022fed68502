#include "names_form.h"

namespace zt {

// "/zel.<tag>.<key>/<name>": the folder of one start's objects, then the name.
std::string scopedNameForm(const std::string& tag, const std::string& key, const std::string& name) {
  return "/zel." + tag + "." + key + "/" + name;
}

}  // namespace zt
