// zelFirstPage.cgi: the first-page program of the sample site. The gateway's
// waiting-room page posts "visitor=retry" here; whatever is posted, the
// visitor is sent back to the start page, where the logon begins anew.
// 303 turns the POST into a GET of the start page; the small page is for a
// client that does not follow redirects.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apl_html.h"
#include "plat_child.h"

namespace {

// The base address of the site's static files (ZEL_WEB_BASE), as webApl uses it.
std::string startPage() {
  const char* base = std::getenv("ZEL_WEB_BASE");
  std::string url = base != nullptr ? base : "";
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/topMenu.html";
}

// A header line must not be split by a line break smuggled into the setting.
bool headerSafe(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

}  // namespace

int main() {
  plat::useBinaryStandardStreams();
  const std::string url = startPage();
  if (headerSafe(url)) {
    std::printf("Status: 303 See Other\r\nLocation: %s\r\n", url.c_str());
  }
  std::printf("Content-type: text/html; charset=Shift_JIS\r\n\r\n");
  std::printf("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n");
  std::printf("<HTML><HEAD><meta CONTENT=\"text/html;charset=shift_jis\" HTTP-EQUIV=\"Content-Type\">\n");
  std::printf("<TITLE>ZEL</TITLE></HEAD><BODY bgcolor=\"#E6E6FA\">\n");
  std::string href;
  zel::webapl::appendHtmlEscaped(href, url);
  std::printf("<a href=\"%s\">トップメニューへ戻る</a>\n", href.c_str());
  std::printf("</BODY></HTML>\n");
  return 0;
}
