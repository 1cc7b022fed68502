/*
 * Collects a page in two strings: header() lines in headers_, all else in text_. The methods
 * append in call order without checking it, so the caller must go from headStart() through body()
 * and the content to end(), and write last.
 */
#include "apl_page.h"

#include "apl_html.h"

namespace zel::webapl {

Page& Page::value(std::string_view text) {
  appendHtmlEscaped(text_, text);
  return *this;
}

Page& Page::site(std::string_view path) {
  appendHtmlEscaped(text_, settings_.baseAddress);
  appendHtmlEscaped(text_, path);
  return *this;
}

Page& Page::headStart() {
  // The empty line ends the CGI headers. Extra header lines therefore sit in headers_, which
  // writeTo() puts out first.
  raw("Content-type: text/html \n\n");
  raw("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n");
  raw("<HTML>");
  raw("<HEAD>");
  raw("<meta CONTENT=\"text/html;charset=shift_jis\" HTTP-EQUIV=\"Content-Type\">\n");
  raw("<script type=\"text/javascript\" src=\"").site("/aplfunc.js").raw("\"></script>\n");
  raw("<TITLE>TOP MENU</TITLE>\n");
  raw("</HEAD>");
  return *this;
}

Page& Page::body(BodyTag tag) {
  raw("<BODY bgcolor=\"#E6E6FA\">");
  return tag == BodyTag::kLineFeed ? raw("\n") : *this;
}

Page& Page::menuButton(std::string_view userId) {
  raw("<form method=\"POST\" action=\"").raw(kGatewayPath).raw("\">");
  raw("<input type=\"hidden\" value=\"").value(userId).raw("\" name=\"userid\">");
  raw("<input type=\"hidden\" value=\"menureturn\" name=\"nextcgi\">");
  raw("<input type=\"submit\" value=\"メニュー\" id=\"B9\">");
  return raw("</form>");
}

Page& Page::end() { return raw("</BODY>\n").raw("</HTML>\n"); }

bool Page::writeTo(FILE* out) const {
  if (std::fwrite(headers_.data(), 1, headers_.size(), out) != headers_.size()) return false;
  if (std::fwrite(text_.data(), 1, text_.size(), out) != text_.size()) return false;
  // Buffered output may fail only when flushed, so success is not reported before this.
  return std::fflush(out) == 0;
}

}  // namespace zel::webapl
