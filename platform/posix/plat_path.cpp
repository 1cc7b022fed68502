#include "plat_path.h"

#include <cstring>


namespace plat {

std::string homePath(std::string_view root, std::string_view rel) {
  std::string p;
  p.reserve(root.size() + 1 + rel.size());
  p.append(root).append("/").append(rel);
  return p;
}

bool homePath(char* out, size_t cap, std::string_view root, std::string_view rel) {
  size_t len = root.size() + 1 + rel.size();
  if (len + 1 > cap) return false;
  std::memcpy(out, root.data(), root.size());
  out[root.size()] = '/';
  std::memcpy(out + root.size() + 1, rel.data(), rel.size());
  out[len] = '\0';
  return true;
}

}  // namespace plat
