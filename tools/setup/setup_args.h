// The arguments of setup: connect identifier, user, password, connection
// count. The password may be "-" or left out (three arguments): it is then
// read from the terminal without echo, or from standard input.
#ifndef ZEL_TOOLS_SETUP_SETUP_ARGS_H
#define ZEL_TOOLS_SETUP_SETUP_ARGS_H

#include <string>

namespace zel::setup {

// Each of the first three arguments has at most this many bytes.
constexpr int kArgMaxLength = 10;
// The password argument that asks for it on standard input.
constexpr char kPasswordFromInput[] = "-";

struct SetupArgs {
  std::string connectId;
  std::string user;
  std::string password;
  std::string connections;
  bool passwordFromInput = false;
};

// Takes the arguments into `out` and blanks a password given on the command
// line in argv at once. Returns the failure text of the first check that
// fails (count, range, length), or nullptr. The length of a password still
// to be read is checked by checkPasswordLength.
const char* takeArguments(int argc, char** argv, SetupArgs& out);

// The length check for a password read from standard input.
const char* checkPasswordLength(const std::string& password);

}  // namespace zel::setup

#endif
