#include "service_unit_text.h"

#include <cstdlib>

#include "zel_csvnode.h"

namespace zel::setup {

namespace {

constexpr const char* kPassedSettings[] = {"PGHOST",
                                           "PGPORT",
                                           "PGSERVICEFILE",
                                           "PGSYSCONFDIR",
                                           "ZEL_PG_CLIENT_ENCODING",
                                           "ZEL_PG_CALL_WAIT",
                                           "ZEL_PG_CONNECT_TIMEOUT",
                                           zel::kCsvAddressEnv,
                                           zel::kCsvTlsCertEnv,
                                           zel::kCsvTlsKeyEnv,
                                           zel::kCsvTlsCaEnv};

// A value inside double quotes of a unit file: backslash and quote escaped,
// '%' doubled (specifier), '$' doubled (variable expansion in ExecStart).
bool quoteForUnit(const std::string& value, std::string& out) {
  out = "\"";
  for (char c : value) {
    // A line break would end the setting and start a new unit line; out is half built here, and
    // callers drop it.
    if (c == '\n' || c == '\r') return false;
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '%') out.push_back('%');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  out.push_back('"');
  return true;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  // Continues behind the inserted text, so a replacement containing the marker cannot loop.
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size()) {
    text.replace(pos, what.size(), with);
  }
}

}  // namespace

bool makeUnitText(const std::string& templ, const std::string& root, std::string& out, const std::string& user,
                  const std::string& group) {
  std::string env;
  std::string quoted;
  if (!user.empty()) {
    if (!quoteForUnit(user, quoted)) return false;
    env += "User=" + quoted + "\n";
    if (!group.empty()) {
      if (!quoteForUnit(group, quoted)) return false;
      env += "Group=" + quoted + "\n";
    }
    env += "UMask=0027\n";
  }
  if (!quoteForUnit("ZEL_HOME=" + root, quoted)) return false;
  env += "Environment=" + quoted + "\n";
  for (const char* name : kPassedSettings) {
    const char* value = std::getenv(name);
    // An unset variable gets no line, but one set to an empty value does.
    if (value == nullptr) continue;
    if (!quoteForUnit(std::string(name) + "=" + value, quoted)) return false;
    env += "Environment=" + quoted + "\n";
  }
  std::string program;
  if (!quoteForUnit(root + "/" + zel::kServiceProgram, program)) return false;

  out = templ;
  // The marker includes its line break because env already ends in one.
  replaceAll(out, "@ENVIRONMENT@\n", env);
  replaceAll(out, "@EXEC_START@", program);
  return true;
}

}  // namespace zel::setup
