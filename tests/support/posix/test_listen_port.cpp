#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "test_listen.h"

namespace zt {

bool listening(int port) {
  // Lines read "sl local_address rem_address st ...", addresses as hex
  // "0100007F:271A"; state 0A is LISTEN.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (local == want && state == "0A") return true;
  }
  return false;
}

}  // namespace zt
