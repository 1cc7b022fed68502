// The arguments of the tools that write the connection file (setup,
// setConInf): database, user, password, connection count. The password may
// be "-" or left out (three arguments): the tool then reads it from the
// terminal without echo, or from standard input. Each tool checks the
// values against its own limits.
#ifndef ZEL_TOOLS_COMMON_DB_ARGUMENTS_H
#define ZEL_TOOLS_COMMON_DB_ARGUMENTS_H

#include <string>

namespace zel::tools {

// The password argument that asks for it on standard input.
constexpr char kPasswordFromInput[] = "-";

struct DbArguments {
  std::string database;  // a database name or a libpq service
  std::string user;
  std::string password;
  std::string connections;
  bool passwordFromInput = false;
};

// Takes the arguments of argv (program name first) into `out` and blanks a
// password given there at once: every local user can read the command line
// while the tool runs. False when there are not three or four of them.
[[nodiscard]] bool takeDbArguments(int argc, char** argv, DbArguments& out);

}  // namespace zel::tools

#endif
