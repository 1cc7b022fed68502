// The pages of the sample application as they must come out, written line
// by line in UTF-8 from the page tables; the tests convert them to Shift_JIS
// with iconv and compare bytes. Every value argument is given already
// escaped, so these never share the code under test.
#ifndef WEBAPL_EXPECTED_PAGES_H
#define WEBAPL_EXPECTED_PAGES_H

#include <string>

namespace wt {

// The forms post to this path without the base in front; base moves the script, the images and the
// link back to topMenu.html, not the gateway.
inline const std::string kGateway = "/cgi-bin/zelCgiScript.cgi";

// An empty base gives paths from the root, such as "/aplfunc.js". A base must come without a final
// slash, since each use adds its own.
inline std::string pageHead(const std::string& base, char bodyForm) {
  std::string s;
  // The empty line ends the HTTP header block, so the lines of setCookie() or kClearCookie have to
  // stand before a page, never after its start.
  s += "Content-type: text/html \n\n";
  s += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n";
  s += "<HTML>";
  s += "<HEAD>";
  s += "<meta CONTENT=\"text/html;charset=shift_jis\" HTTP-EQUIV=\"Content-Type\">\n";
  s += "<script type=\"text/javascript\" src=\"" + base + "/aplfunc.js\"></script>\n";
  s += "<TITLE>TOP MENU</TITLE>\n";
  s += "</HEAD>";
  // Form 'A' runs straight on into the first image; any other letter puts a line feed after the
  // BODY tag. The pages are compared as bytes, so this one character decides.
  s += bodyForm == 'A' ? "<BODY bgcolor=\"#E6E6FA\">" : "<BODY bgcolor=\"#E6E6FA\">\n";
  return s;
}

inline const std::string kPageEnd = "</BODY>\n</HTML>\n";

// The button back to the menu, shared by the member and postal code pages. It holds no line feed
// at all, and it carries the user id along because the menu page is built from the posted form.
inline std::string menuButtonForm(const std::string& user) {
  return "<form method=\"POST\" action=\"" + kGateway + "\">" + "<input type=\"hidden\" value=\"" + user +
         "\" name=\"userid\">" + "<input type=\"hidden\" value=\"menureturn\" name=\"nextcgi\">" +
         "<input type=\"submit\" value=\"メニュー\" id=\"B9\">" + "</form>";
}

// Menu page; returnMenu (ret) differs in four lines.
inline std::string menuPage(const std::string& base, const std::string& user, bool ret) {
  std::string s = pageHead(base, 'A');
  s += "<img src=\"" + base + "/menuVonk.gif\" alt=\"" + user + "さんのメニューです。\"><br>";
  s += "<B>【ﾒﾝﾊﾞｰﾒﾆｭｰ】</B><br>";
  s += "<form method=\"POST\" action=\"" + kGateway + "\">";
  s += "<input type=\"hidden\" value=\"" + user + "\" name=\"userid\">";
  // First difference: the returned menu has a line feed after this item.
  s += ret ? "<input type=\"hidden\" value=\"detailmember\" name=\"nextcgi\">\n"
           : "<input type=\"hidden\" value=\"detailmember\" name=\"nextcgi\">";
  // Second difference: id in place of name, and a line feed. With an id alone the browser does not
  // send the button with the form.
  s += ret ? "<input type=\"submit\" value=\"メンバー画面\" id=\"B1\">\n"
           : "<input type=\"submit\" value=\"メンバー画面\" name=\"B1\">";
  s += "</form>";
  s += "<form method=\"POST\" action=\"" + kGateway + "\">";
  s += "<input type=\"hidden\" value=\"" + user + "\" name=\"userid\">";
  s += "<input type=\"hidden\" value=\"zipinit\" name=\"nextcgi\">";
  // Third difference: the line feed alone; the button keeps its name.
  s += ret ? "<input type=\"submit\" value=\"郵便番号取得\" name=\"B2\">\n"
           : "<input type=\"submit\" value=\"郵便番号取得\" name=\"B2\">";
  s += "</form>";
  s += "<form method=\"POST\" action=\"" + kGateway + "\">\n";
  s += "<input type=\"hidden\" value=\"" + user + "\" name=\"userid\">\n";
  s += "<input type=\"hidden\" value=\"userlogoff\" name=\"nextcgi\">\n";
  // Fourth difference: id in place of name. Both forms end in a line feed here, as do the other
  // lines of this third form.
  s += ret ? "<input type=\"submit\" value=\"ログオフ\" id=\"B9\">\n"
           : "<input type=\"submit\" value=\"ログオフ\" name=\"B9\">\n";
  s += "</form>\n";
  return s + kPageEnd;
}

inline std::string logonFailedPage(const std::string& base, const std::string& user) {
  std::string s = pageHead(base, 'A');
  s += "<img src=\"" + base + "/sleepVonk.gif\" alt=\"ログオンできませんでした。\"><br>";
  s += "正しい情報を入力してください。<br>\n";
  s += "<B>【ﾋﾞｼﾞﾀｰﾒﾆｭｰ】</B><br>";
  s += "ID[" + user + "]<br>\n";
  // The way back leads to the static start page under base, not to the gateway, so this form needs
  // no hidden items.
  s += "<form method=\"POST\" action=\"" + base + "/topMenu.html\">\n";
  s += "<input type=\"submit\" value=\"戻る\" name=\"B1\">\n";
  s += "</form>\n";
  return s + kPageEnd;
}

inline std::string loggedOffPage(const std::string& base, const std::string& user) {
  std::string s = pageHead(base, 'A');
  // The alt text is the bare user id, and BR is in capitals on this page; a byte comparison sees
  // the difference from the other pages' br.
  s += "<img src=\"" + base + "/menuVonk.gif\" alt=\"" + user + "\"><BR>";
  s += "お疲れ様でした。</p>\n";
  s += "<p><B>【ﾒﾝﾊﾞｰﾒﾆｭｰ】</B><BR></p>";
  s += "<form method=\"POST\" action=\"" + base + "/topMenu.html\">\n";
  s += "<input type=\"submit\" value=\"戻る\" name=\"B1\">\n";
  s += "</form>\n";
  return s + kPageEnd;
}

// Shares the image and the heading of loggedOffPage(), but puts the message into the alt text and
// shows the user id in brackets instead.
inline std::string logoffFailedPage(const std::string& base, const std::string& user) {
  std::string s = pageHead(base, 'A');
  s += "<img src=\"" + base + "/menuVonk.gif\" alt=\"ログオフできませんでした。\"><br>";
  s += "管理者に連絡してください。<br>\n";
  s += "<B>【ﾒﾝﾊﾞｰﾒﾆｭｰ】</B><br>";
  s += "ID[" + user + "]<br>\n";
  s += "<form method=\"POST\" action=\"" + base + "/topMenu.html\">\n";
  s += "<input type=\"submit\" value=\"戻る\" name=\"B1\">\n";
  s += "</form>\n";
  return s + kPageEnd;
}

// Member list page around the member options (already rendered).
inline std::string memberListPage(const std::string& base, const std::string& user, const std::string& options) {
  std::string s = pageHead(base, 'B');
  s += "<img src=\"" + base + "/welcomeVonk.gif\" alt=\"項目の表示・編集を行います。\"><br>\n";
  s += "<B>【ﾒﾝﾊﾞｰ画面】</B><br>";
  // The handler refers to form1 by name, so it depends on the id given to the form below.
  s += "<SELECT id=\"memberlist\" onchange=\"chgSelMemberList(id,form1)\">\n";
  // The guide entry ends in a tab with no line feed, and the options follow directly; an empty
  // options text leaves the guide entry as the sole choice.
  s += "<OPTION value=\"guide\">メンバー選択\t";
  s += options;
  s += "</SELECT>\n";
  s += "<form method=\"POST\" action=\"" + kGateway + "\" id=\"form1\">\n";
  s += "<input type=\"hidden\" value=\"" + user + "\" name=\"userid\">\n";
  // "init" stands in the item until a member is chosen, and the submit button below starts
  // disabled.
  s += "<input type=\"hidden\" value=\"init\" name=\"memberid\">\n";
  s += "<input type=\"hidden\" value=\"getmemberinf\"   name=\"nextcgi\">\n";
  s += "<input type=\"submit\" value=\"照会\" id=\"B1\" disabled=\"disabled\">\n";
  s += "</form>\n";
  s += menuButtonForm(user);
  return s + kPageEnd;
}

// Values go into the page unchanged, so they must be escaped HTML. The tests fill this by
// position: intro comes before address here, while the page shows the address first.
struct Member {
  std::string name, reading, phone, mobile, postal, intro, address, group;
};

inline std::string memberDetailPage(const std::string& base, const std::string& user, const std::string& memberId,
                                    const Member& m) {
  std::string s = pageHead(base, 'A');
  s += "<img src=\"" + base + "/welcomeVonk.gif\" alt=\"項目の表示・編集を行います。\"><br>\n";
  s += "<B>【ﾒﾝﾊﾞｰ画面】</B><br>";
  s += "<TT>\n";
  s += "ﾒﾝﾊﾞｰID ：[" + memberId + "]<br>\n";
  // The RP elements put the reading in brackets for browsers that do not know RUBY; an empty
  // reading still leaves all the tags in place.
  s += "氏　　名：[<RUBY>" + m.name + "<RP>(</RP><RT>" + m.reading + "</RT><RP>)</RP></RUBY>]<br>\n";
  s += "電話番号：[" + m.phone + "]<br>\n";
  s += "携帯番号：[" + m.mobile + "]<br>\n";
  s += "郵便番号：[" + m.postal + "]<br>\n";
  s += "住　　所：[" + m.address + "]<br>\n";
  s += "紹　　介：[" + m.intro + "]<br>\n";
  s += "所　　属：[" + m.group + "]<br>\n";
  s += "</TT>\n";
  s += menuButtonForm(user);
  return s + kPageEnd;
}

inline std::string zipCodePage(const std::string& base, const std::string& user) {
  std::string s = pageHead(base, 'B');
  s += "<img src=\"" + base + "/welcomeVonk.gif\" alt=\"項目の表示・編集を行います。\"><br>\n";
  s += "<B>【郵便番号取得画面】</B><br>";
  s += "<form method=\"POST\" action=\"" + kGateway + "\">\n";
  s += "<input type=\"hidden\" value=\"" + user + "\" name=\"userid\">\n";
  s += "<input type=\"hidden\" value=\"zipdown\"   name=\"nextcgi\">\n";
  // No line feed follows this button, unlike the one on the member list page.
  s += "<input type=\"submit\" value=\"郵便番号取得\" id=\"B1\">";
  s += "</form>\n";
  s += menuButtonForm(user);
  return s + kPageEnd;
}

// href: the whole link target; text: the file name as shown.
inline std::string zipFilePage(const std::string& base, const std::string& user, const std::string& href,
                               const std::string& text) {
  std::string s = pageHead(base, 'A');
  s += "<img src=\"" + base + "/welcomeVonk.gif\" alt=\"項目の表示・編集を行います。\"><br>\n";
  s += "<B>【郵便番号取得画面】</B><br>";
  // The same file name arrives in two encodings: percent-encoded in href, HTML-escaped in text. A
  // quote is %22 in the first and &quot; in the second.
  s += "<A href=\"" + href + "\">\n";
  s += "【" + text + "】";
  s += "</A>";
  s += menuButtonForm(user);
  return s + kPageEnd;
}

// The logon page with a note: the session has ended, or the user id has a
// form the site refuses. The form is the start page's.
inline std::string logonNotePage(const std::string& base, const std::string& user, const std::string& note) {
  std::string s = pageHead(base, 'A');
  // The note appears twice, as alt text and as a paragraph, so it must be fit for an attribute
  // value as well.
  s += "<img src=\"" + base + "/sleepVonk.gif\" alt=\"" + note + "\"><br>";
  s += "<p id=\"notice\">" + note + "</p>\n";
  s += "<B>【ﾋﾞｼﾞﾀｰﾒﾆｭｰ】</B><br>\n";
  s += "<form method=\"POST\" action=\"" + kGateway + "\" id=\"logon\" accept-charset=\"Shift_JIS\">\n";
  s += "<table>\n";
  // A user id passed in is offered again in the field; an empty one leaves the field blank. The
  // limit of 5 agrees with the text of kNoteUserIdTooLong.
  s += "<tr><td>ユーザーID</td><td><input type=\"text\" name=\"userid\" id=\"userid\" size=\"8\" maxlength=\"5\" value=\"" +
       user + "\"></td></tr>\n";
  s += "<tr><td>パスワード</td><td><input type=\"password\" name=\"passwd\" id=\"passwd\" size=\"24\" "
       "maxlength=\"20\"></td></tr>\n";
  s += "</table>\n";
  s += "<input type=\"hidden\" value=\"userlogon\" name=\"nextcgi\">\n";
  s += "<input type=\"submit\" value=\"ログオン\" id=\"B1\">\n";
  s += "</form>\n";
  return s + kPageEnd;
}

inline const std::string kNoteSessionEnded = "ログオンの有効期限が切れたか、ログオフしています。もう一度ログオンしてください。";
inline const std::string kNoteUserIdTooLong = "ユーザーIDは5文字以内で入力してください。";
inline const std::string kNoteUserIdComma = "ユーザーIDにカンマ(,)は使えません。";

// The session cookie's header lines.
inline std::string setCookie(const std::string& token) {
  // Ends in a single line feed, so the header block stays open for the Content-type line of the
  // page that follows.
  return "Set-Cookie: zelsid=" + token + "; Path=/cgi-bin/; HttpOnly; SameSite=Strict\n";
}
// Max-Age=0 makes the browser drop the cookie at once. Name and Path must equal those of
// setCookie(), or the browser would take it for a different cookie and keep the old one.
inline const std::string kClearCookie = "Set-Cookie: zelsid=; Path=/cgi-bin/; Max-Age=0; HttpOnly; SameSite=Strict\n";

}  // namespace wt

#endif
