/*
 * Shows the logon form again with a reason on top. The notice selects a fixed text that goes out
 * twice, as the image's alt text and as a visible paragraph, and the form posts nextcgi
 * "userlogon" to the gateway.
 */
#include "apl_notice.h"

namespace zel::webapl {

const char* noticeText(Notice notice) {
  switch (notice) {
    case Notice::kSessionEnded:
      return "ログオンの有効期限が切れたか、ログオフしています。もう一度ログオンしてください。";
    case Notice::kUserIdTooLong:
      return "ユーザーIDは5文字以内で入力してください。";
    case Notice::kUserIdComma:
      return "ユーザーIDにカンマ(,)は使えません。";
  }
  // Reached when the value matches no case; the page then shows an empty note.
  return "";
}

void logonPage(Page& p, const std::string& userId, Notice notice) {
  p.head(BodyTag::kNoLineFeed);
  p.raw("<img src=\"").site("/sleepVonk.gif").raw("\" alt=\"").raw(noticeText(notice)).raw("\"><br>");
  p.raw("<p id=\"notice\">").raw(noticeText(notice)).raw("</p>\n");
  p.raw("<B>【ﾋﾞｼﾞﾀｰﾒﾆｭｰ】</B><br>\n");
  p.raw("<form method=\"POST\" action=\"").raw(kGatewayPath).raw("\" id=\"logon\" accept-charset=\"Shift_JIS\">\n");
  p.raw("<table>\n");
  // A quote in userId would end the value attribute, hence value() here and raw() for the fixed
  // text.
  p.raw(
       "<tr><td>ユーザーID</td><td><input type=\"text\" name=\"userid\" id=\"userid\" size=\"8\" maxlength=\"5\" "
       "value=\"")
      .value(userId)
      .raw("\"></td></tr>\n");
  p.raw(
      "<tr><td>パスワード</td><td><input type=\"password\" name=\"passwd\" id=\"passwd\" size=\"24\" "
      "maxlength=\"20\"></td></tr>\n");
  p.raw("</table>\n");
  p.raw("<input type=\"hidden\" value=\"userlogon\" name=\"nextcgi\">\n");
  p.raw("<input type=\"submit\" value=\"ログオン\" id=\"B1\">\n");
  p.raw("</form>\n");
  p.end();
}

}  // namespace zel::webapl
