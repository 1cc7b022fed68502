/*
 * Recognises a lone help argument and prints the usage converted for the terminal.
 */
#include "tool_help.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "plat_charset.h"

namespace zel::tools {

bool wantsHelp(int argc, char** argv) {
  // With argc fixed at 2, "-h" beside other arguments is not help.
  return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

int printHelp(const char* sjisUsage) {
  std::string text = plat::sjisForTerminal(sjisUsage);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace zel::tools
