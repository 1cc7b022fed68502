/*
 * Sends one HTTP request over a fresh connection and splits the raw reply into status, headers and
 * body. The GET and form helpers only build request text; httpExchange does the sending and
 * parsing for both. header() then searches the stored header text on each call.
 */
#include "http_client.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>

#include "test_support.h"

namespace e2e {

HttpAnswer httpExchange(int port, const std::string& request) {
  HttpAnswer a;
  int fd = zt::connectPort(port);
  if (fd < 0) return a;
  std::string raw;
  if (zt::sendBytes(fd, request)) raw = zt::readToClose(fd, 60000);
  ::close(fd);
  size_t end = raw.find("\r\n\r\n");
  // A failed send leaves raw empty and ends up here too, so status stays 0.
  if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return a;
  size_t sp = raw.find(' ');
  a.status = std::atoi(raw.c_str() + sp + 1);
  // Keeps the last header's own CRLF (end + 2), which header() needs to find where that value
  // stops.
  a.headers = raw.substr(0, end + 2);
  a.body = raw.substr(end + 4);
  return a;
}

std::string HttpAnswer::header(const std::string& name) const {
  size_t at = 0;
  while ((at = headers.find("\r\n", at)) != std::string::npos) {
    at += 2;
    // Searching from the first CRLF has skipped the status line; the colon test keeps "Content"
    // from matching "Content-Type".
    if (headers.size() > at + name.size() && strncasecmp(headers.c_str() + at, name.c_str(), name.size()) == 0 &&
        headers[at + name.size()] == ':') {
      size_t from = at + name.size() + 1;
      while (from < headers.size() && headers[from] == ' ') ++from;
      return headers.substr(from, headers.find("\r\n", from) - from);
    }
  }
  return "";
}

HttpAnswer httpGet(int port, const std::string& path) {
  return httpExchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string postFormRequest(const std::string& path, const std::string& form, const std::string& cookie) {
  return "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
         (cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n") +
         "Content-Type: application/x-www-form-urlencoded\r\n" + "Content-Length: " + std::to_string(form.size()) +
         "\r\n\r\n" + form;
}

HttpAnswer httpPostForm(int port, const std::string& path, const std::string& form, const std::string& cookie) {
  return httpExchange(port, postFormRequest(path, form, cookie));
}

}  // namespace e2e
