// The arguments of setup: connect identifier, user, password, connection
// count (tools/common's DbArguments), and setup's checks of them.
#ifndef ZEL_TOOLS_SETUP_SETUP_ARGS_H
#define ZEL_TOOLS_SETUP_SETUP_ARGS_H

#include <string>

#include "db_arguments.h"

namespace zel::setup {

// Each of the first three arguments has at most this many bytes.
constexpr int kArgMaxLength = 10;

using SetupArgs = zel::tools::DbArguments;

// Takes the arguments into `out` and blanks a password given on the command
// line in argv at once. Returns the failure text of the first check that
// fails (count, range, length), or nullptr. The length of a password still
// to be read is checked by checkPasswordLength.
[[nodiscard]] const char* takeArguments(int argc, char** argv, SetupArgs& out);

// The length check for a password read from standard input.
[[nodiscard]] const char* checkPasswordLength(const std::string& password);

}  // namespace zel::setup

#endif
