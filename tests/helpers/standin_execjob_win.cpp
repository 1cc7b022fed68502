// Stand-in for the job dispatcher on Windows: appends "args=<n>" to
// %ZEL_HOME%\\run\\execjob.started and ends at once.
#include <cstdio>
#include <string>

#include "plat_path.h"

int main(int argc, char**) {
  std::string home;
  if (plat::installRootSetting(home) == plat::RootSetting::kUnset) return 0;
  const std::string path = plat::homePath(home, "run/execjob.started");
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "args=%d\n", argc - 1);
    std::fclose(f);
  }
  return 0;
}
