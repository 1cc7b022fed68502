// A minimal HTTP/1.0 client for the tests: one request, the answer read to
// the server's close, split into status line, headers and body bytes.
#ifndef ZEL_TESTS_E2E_HTTP_CLIENT_H
#define ZEL_TESTS_E2E_HTTP_CLIENT_H

#include <string>

namespace e2e {

struct HttpAnswer {
  int status = 0;                                     // 0: no answer
  std::string headers;                                // header lines as they came
  std::string body;                                   // bytes
  std::string header(const std::string& name) const;  // first value, "" if none
};

HttpAnswer httpGet(int port, const std::string& path);
// Any request, sent as given (request line, headers, blank line, body).
HttpAnswer httpExchange(int port, const std::string& request);
// POST of a form (application/x-www-form-urlencoded), body already encoded;
// `cookie` is sent as the Cookie header where it is not empty.
// The request text of that POST, for a test that sends it itself.
std::string postFormRequest(const std::string& path, const std::string& form, const std::string& cookie = "");
HttpAnswer httpPostForm(int port, const std::string& path, const std::string& form, const std::string& cookie = "");

}  // namespace e2e

#endif
