// Runs zelCgiScript.cgi the way a web server does: a CGI environment, the
// request body on standard input, the page read from standard output.
#ifndef ZEL_TESTS_GATEWAY_CGI_RUN_H
#define ZEL_TESTS_GATEWAY_CGI_RUN_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zt {

struct CgiRequest {
  std::string cwd;                         // where zelCgiConf.txt lies
  std::optional<std::string> query;        // QUERY_STRING; unset when empty
  std::string body;                        // standard input
  std::map<std::string, std::string> env;  // further variables
  std::vector<std::string> wrapper;        // program and arguments to run it under
};

struct CgiResult {
  int status = -1;  // exit status, -1 when killed or timed out
  std::string out;  // everything written to standard output
};

CgiResult runCgi(const CgiRequest& request, int timeoutMs = 20000);

}  // namespace zt

#endif
