// --help and -h of the console tools: the usage (Shift_JIS) on standard
// output, in the terminal's character set, exit 0.
#ifndef ZEL_TOOLS_COMMON_TOOL_HELP_H
#define ZEL_TOOLS_COMMON_TOOL_HELP_H

namespace zel::tools {

// True when the only argument asks for help ("--help" or "-h").
[[nodiscard]] bool wantsHelp(int argc, char** argv);

// Prints the usage for people; returns 0, the exit code of a help run.
[[nodiscard]] int printHelp(const char* sjisUsage);

}  // namespace zel::tools

#endif
