// Paths below the installation root take backslashes: the relative paths of
// the system are written with '/', which becomes '\' here, one for one.
#include "plat_path.h"

#include <cstdlib>
#include <cstring>

#include "win_util.h"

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

// The C runtime's copy of the environment is what getenv and children
// see; "NAME=" removes the variable.
void setEnvironment(const char* name, const char* value) {
  const std::string entry = std::string(name) + "=" + (value != nullptr ? value : "");
  ::_putenv(entry.c_str());
}

bool splitAbsolutePath(const std::string& path, std::string& folder, std::string& name) {
  const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
                     (path[2] == '\\' || path[2] == '/');
  if (!drive) return false;
  const size_t sep = path.find_last_of("\\/");
  name = path.substr(sep + 1);
  folder = sep == 2 ? path.substr(0, 3) : path.substr(0, sep);
  return !name.empty();
}

bool pathInside(const std::string& path, const std::string& root) {
  if (root.empty() || path.size() < root.size()) return false;
  const std::wstring p = win::widen(path.substr(0, root.size()));
  const std::wstring r = win::widen(root);
  if (::CompareStringOrdinal(p.c_str(), static_cast<int>(p.size()), r.c_str(), static_cast<int>(r.size()), TRUE) !=
      CSTR_EQUAL) {
    return false;
  }
  const char last = root.back();
  return path.size() == root.size() || path[root.size()] == '\\' || last == '\\';
}

}  // namespace plat
