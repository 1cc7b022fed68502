// Stand-in for the job dispatcher: appends one line to
// $ZEL_HOME/run/execjob.started and ends at once. The line holds the number
// of arguments after the program name and the open descriptors, e.g.
// "args=0 fds=0,1,2".
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat_path.h"

int main(int argc, char**) {
  std::string home;
  if (plat::installRootSetting(home) == plat::RootSetting::kUnset) return 0;
  std::vector<int> open;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      open.push_back(std::atoi(e->d_name));
    }
    closedir(d);
  }
  std::sort(open.begin(), open.end());
  std::string fds;
  for (int fd : open) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
  std::string path = home + "/run/execjob.started";
  if (FILE* f = std::fopen(path.c_str(), "ae")) {
    std::fprintf(f, "args=%d fds=%s\n", argc - 1, fds.c_str());
    std::fclose(f);
  }
  return 0;
}
