#include "plat_path.h"

#include <cstdlib>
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

void setEnvironment(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

bool splitAbsolutePath(const std::string& path, std::string& folder, std::string& name) {
  if (path.empty() || path[0] != '/') return false;
  const size_t slash = path.rfind('/');
  name = path.substr(slash + 1);
  folder = slash == 0 ? "/" : path.substr(0, slash);
  return !name.empty();
}

bool pathInside(const std::string& path, const std::string& root) {
  if (root.empty() || path.size() < root.size()) return false;
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

}  // namespace plat
