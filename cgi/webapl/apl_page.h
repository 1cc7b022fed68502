// One HTML page of the sample application, built whole in memory and written
// to standard output in one go: a function that fails before its page is
// complete has then written nothing, as the gateway requires.
#ifndef ZEL_CGI_WEBAPL_APL_PAGE_H
#define ZEL_CGI_WEBAPL_APL_PAGE_H

#include <cstdio>
#include <string>
#include <string_view>

#include "apl_settings.h"

namespace zel::webapl {

// Every form posts to the gateway, on the same web server as the page.
constexpr char kGatewayPath[] = "/cgi-bin/zelCgiScript.cgi";

// The BODY tag of a page: directly followed by the page's text, or with a
// line feed of its own.
enum class BodyTag { kNoLineFeed, kLineFeed };

class Page {
 public:
  explicit Page(const Settings& settings) : settings_(settings) {}

  // Page text as it stands.
  Page& raw(std::string_view text) {
    text_ += text;
    return *this;
  }
  // A value from the form or a reply: HTML-escaped.
  Page& value(std::string_view text);
  // Base address + a site path ("/menuVonk.gif"), escaped for an attribute.
  Page& site(std::string_view path);

  // CGI header, document type, HEAD with the script and title.
  Page& headStart();
  // The BODY tag.
  Page& body(BodyTag tag);
  Page& head(BodyTag tag) { return headStart().body(tag); }
  // "</BODY>\n</HTML>\n".
  Page& end();

  // The form with the one button back to the member menu ("menureturn").
  Page& menuButton(std::string_view userId);

  // A CGI header line ("Name: value\n") written before the page's own
  // Content-type line; pages without one keep their bytes.
  Page& header(std::string_view line) {
    headers_ += line;
    return *this;
  }

  const std::string& text() const { return text_; }
  const std::string& headers() const { return headers_; }
  const Settings& settings() const { return settings_; }

  // Writes the page and flushes; false (errno set) when the stream failed.
  [[nodiscard]] bool writeTo(FILE* out) const;

 private:
  const Settings& settings_;
  std::string headers_;
  std::string text_;
};

}  // namespace zel::webapl

#endif
