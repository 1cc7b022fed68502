/*
 * Fills Settings from the environment; the fallback applies to an unset variable, while one set to
 * empty stays empty.
 */
#include "apl_settings.h"

#include <cstdlib>

namespace zel::webapl {

namespace {
// A value of just "/" becomes empty.
std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v != nullptr ? v : fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

Settings loadSettings() {
  Settings s;
  s.baseAddress = setting(kEnvWebBase, "");
  s.zipUrl = setting(kEnvZipUrl, kDefaultZipUrl);
  return s;
}

}  // namespace zel::webapl
