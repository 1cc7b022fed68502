// The connection arguments of setup and setConInf, taken alike.
#include "db_arguments.h"

#include "plat_secret.h"

namespace zel::tools {

bool takeDbArguments(int argc, char** argv, DbArguments& out) {
  if (argc == 5) {
    out.password = argv[3];
    out.passwordFromInput = out.password == kPasswordFromInput;
    if (out.passwordFromInput) out.password.clear();
    plat::wipeArgument(argv[3]);
  } else if (argc == 4) {
    out.passwordFromInput = true;
  } else {
    return false;
  }
  out.database = argv[1];
  out.user = argv[2];
  out.connections = argv[argc - 1];
  return true;
}

}  // namespace zel::tools
