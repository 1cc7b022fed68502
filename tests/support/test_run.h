// Runs a program to its end with a given standard input and collects its
// output: for the console tools.
#ifndef ZEL_TESTS_SUPPORT_TEST_RUN_H
#define ZEL_TESTS_SUPPORT_TEST_RUN_H

#include <map>
#include <string>
#include <vector>

namespace zt {

struct RunResult {
  int exitCode = -1;  // -1: killed after the time-out, or by a signal
  std::string out;    // standard output
  std::string err;    // standard error
};

// env: added to this process's environment (kUnsetEnv removes a variable).
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdinText = "", const std::map<std::string, std::string>& env = {},
                     const std::string& cwd = "", int timeoutMs = 20000);

}  // namespace zt

#endif
