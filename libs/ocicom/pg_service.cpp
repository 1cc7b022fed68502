#include "pg_service.h"

#include <cstdlib>
#include <cstring>

#include "plat_file.h"
#include "plat_folder.h"

#ifndef ZEL_PG_SYSCONFDIR
#define ZEL_PG_SYSCONFDIR "/etc/postgresql-common"
#endif

namespace zel::ocicom {

namespace {

std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') return h;
  return plat::accountHomeFolder();
}

}  // namespace

bool serviceFileHas(const std::string& file, const std::string& name) {
  plat::LineReader reader;
  if (!reader.open(file)) return false;
  char line[1024];
  while (reader.next(line, sizeof line)) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '[') continue;
    ++p;
    // The bracket must follow at once, so "db" does not match "[db2]"; the index is in range
    // because the whole name matched first.
    if (std::strncmp(p, name.c_str(), name.size()) == 0 && p[name.size()] == ']') return true;
  }
  return false;
}

bool serviceDefined(const std::string& name) {
  if (name.empty()) return false;
  std::string userFile;
  if (const char* f = std::getenv("PGSERVICEFILE"); f != nullptr && f[0] != '\0') {
    userFile = f;
  } else if (std::string home = homeFolder(); !home.empty()) {
    userFile = home + "/.pg_service.conf";
  }
  if (!userFile.empty() && serviceFileHas(userFile, name)) return true;
  const char* dir = std::getenv("PGSYSCONFDIR");
  std::string sysFile = std::string(dir != nullptr && dir[0] != '\0' ? dir : ZEL_PG_SYSCONFDIR) + "/pg_service.conf";
  return serviceFileHas(sysFile, name);
}

}  // namespace zel::ocicom
