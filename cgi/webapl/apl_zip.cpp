// The postal-code page and the postal-code file page.

#include "apl_call.h"
#include "apl_functions.h"
#include "apl_html.h"
#include "apl_reply.h"
#include "zel_logtext_webapl.h"

namespace zel::webapl {

namespace {

void pageTop(Page& p, BodyTag tag) {
  p.head(tag);
  p.raw("<img src=\"").site("/welcomeVonk.gif").raw("\" alt=\"項目の表示・編集を行います。\"><br>\n");
  p.raw("<B>【郵便番号取得画面】</B><br>");
}

void zipCodePage(Page& p, const std::string& userId) {
  pageTop(p, BodyTag::kLineFeed);
  p.raw("<form method=\"POST\" action=\"").raw(kGatewayPath).raw("\">\n");
  p.raw("<input type=\"hidden\" value=\"").value(userId).raw("\" name=\"userid\">\n");
  p.raw("<input type=\"hidden\" value=\"zipdown\"   name=\"nextcgi\">\n");
  p.raw("<input type=\"submit\" value=\"郵便番号取得\" id=\"B1\">");
  p.raw("</form>\n");
  p.menuButton(userId);
  p.end();
}

// The link leads to the file where the web server serves the folder of the
// postal-code files; the name is one escaped path segment of that URL.
void zipFilePage(Page& p, const std::string& userId, const char* fileName) {
  pageTop(p, BodyTag::kNoLineFeed);
  std::string href = p.settings().baseAddress + p.settings().zipUrl + "/";
  appendUrlSegment(href, fileName);
  p.raw("<A href=\"").value(href).raw("\">\n");
  p.raw("【").value(fileName).raw("】");
  p.raw("</A>");
  p.menuButton(userId);
  p.end();
}

}  // namespace

}  // namespace zel::webapl

using zel::webapl::AplCall;

int zel::webapl::getZipCode(const zel::FormItem* items, int count) {
  AplCall call("getZipCode", items, count);
  if (!call.readUserId()) return call.reject();
  zel::webapl::zipCodePage(call.page(), call.userId());
  return call.finish();
}

int zel::webapl::getZipFile(const zel::FormItem* items, int count) {
  AplCall call("getZipFile", items, count);
  return call.userPage("procGetZipInf",
                       [&](const char* body) { zel::webapl::zipFilePage(call.page(), call.userId(), body); });
}
