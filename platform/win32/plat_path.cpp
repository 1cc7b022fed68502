// Paths below the installation root take backslashes: the relative paths of
// the system are written with '/', which becomes '\' here, one for one.
#include "plat_path.h"

#include <cstring>

namespace plat {

namespace {
void appendRelative(char* out, std::string_view rel) {
  for (size_t i = 0; i < rel.size(); ++i) out[i] = rel[i] == '/' ? '\\' : rel[i];
}
}  // namespace

std::string homePath(std::string_view root, std::string_view rel) {
  std::string p(root.size() + 1 + rel.size(), '\0');
  std::memcpy(&p[0], root.data(), root.size());
  p[root.size()] = '\\';
  appendRelative(&p[root.size() + 1], rel);
  return p;
}

bool homePath(char* out, size_t cap, std::string_view root, std::string_view rel) {
  size_t len = root.size() + 1 + rel.size();
  if (len + 1 > cap) return false;
  std::memcpy(out, root.data(), root.size());
  out[root.size()] = '\\';
  appendRelative(out + root.size() + 1, rel);
  out[len] = '\0';
  return true;
}

}  // namespace plat
