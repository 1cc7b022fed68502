// setConInf Database UserName Password Connection
// Writes the connection-information file of the installation in ZEL_HOME.
// Messages go to standard error; the exit code is 0 except when ZEL_HOME is
// missing (-1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zel_coninf.h"
#include "zel_limits.h"

namespace {

void usage() {
  std::fputs("parameter error!\n", stderr);
  std::fputs("parameter 1.Database\n", stderr);
  std::fputs("          2.UserName\n", stderr);
  std::fputs("          3.Password\n", stderr);
  std::fputs("          4.Connection(1,2,3,...,10)\n", stderr);
}

bool argsValid(int argc, char** argv) {
  if (argc != 5) return false;
  for (int i = 1; i <= 3; ++i) {
    if (std::strlen(argv[i]) > zel::kConInfFieldMax) return false;
  }
  long conn = zel::conInfLeadingNumber(argv[4]);
  return conn >= zel::kConInfConnectionsMin && conn <= zel::kConInfConnectionsMax;
}

}  // namespace

int main(int argc, char** argv) {
  if (!argsValid(argc, argv)) {
    usage();
    return 0;
  }
  const char* home = std::getenv("ZEL_HOME");
  if (home == nullptr || home[0] == '\0') return -1;

  // The path is formed in the 128-byte buffer every program uses; a root
  // too long for it cannot name the file.
  std::string path = std::string(home) + "/" + zel::kConInfRelPath;
  if (path.size() >= zel::kPathBufSize) {
    std::fprintf(stderr, "CreateFile error![%s]", path.c_str());
    return 0;
  }
  char conn[8];
  std::snprintf(conn, sizeof conn, "%02ld", zel::conInfLeadingNumber(argv[4]));

  switch (zel::writeConInf(path.c_str(), argv[1], argv[2], argv[3], conn, zel::conInfTimeSeed())) {
    case zel::kConInfWriteOk:
      break;
    case zel::kConInfWriteNoMemory:
      std::fputs("malloc error!", stderr);
      break;
    case zel::kConInfWriteCreateFailed:
      std::fprintf(stderr, "CreateFile error![%s]", path.c_str());
      break;
    default:
      std::fputs("WriteFile error!", stderr);
      break;
  }
  return 0;
}
