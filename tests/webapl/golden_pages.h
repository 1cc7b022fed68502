// The pages of the sample application as they must come out: golden files
// in pages/ (UTF-8), whose @NAME@ places take the values of one call. The
// tests convert them to Shift_JIS with iconv and compare bytes. Every value
// is given already escaped, so these never share the code under test.
#ifndef ZEL_TESTS_WEBAPL_GOLDEN_PAGES_H
#define ZEL_TESTS_WEBAPL_GOLDEN_PAGES_H

#include <map>
#include <stdexcept>
#include <string>

#include "test_support.h"

namespace wt {

using Values = std::map<std::string, std::string>;

// pages/<name> with each @NAME@ replaced by its value, in one pass (a value
// is never read again). The pages hold no other '@'; a place without a
// value, or a missing file, throws, so a test cannot pass on a broken file.
inline std::string goldenPage(const std::string& name, const Values& values) {
  const std::string path = zt::sourceDir() + "/tests/webapl/pages/" + name;
  if (!zt::fileExists(path)) throw std::runtime_error("no golden page " + path);
  const std::string text = zt::readFile(path);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t open = text.find('@', pos);
    if (open == std::string::npos) break;
    size_t close = text.find('@', open + 1);
    if (close == std::string::npos) throw std::runtime_error("lone @ in " + name);
    auto value = values.find(text.substr(open + 1, close - open - 1));
    if (value == values.end()) throw std::runtime_error("no value for " + text.substr(open, close - open + 1));
    out.append(text, pos, open - pos);
    out += value->second;
    pos = close + 1;
  }
  return out + text.substr(pos);
}

// Menu page after a logon, or from returnMenu (ret), which differs in four lines.
inline std::string menuPage(const std::string& base, const std::string& user, bool ret) {
  return goldenPage(ret ? "menu_return.html" : "menu_logon.html", {{"BASE", base}, {"USER", user}});
}

inline std::string logonFailedPage(const std::string& base, const std::string& user) {
  return goldenPage("logon_failed.html", {{"BASE", base}, {"USER", user}});
}

inline std::string logonLockedPage(const std::string& base, const std::string& user, const std::string& seconds) {
  return goldenPage("logon_locked.html", {{"BASE", base}, {"USER", user}, {"SECONDS", seconds}});
}

// The refusal of a logon (or logoff) that names another site.
inline std::string crossSitePage(const std::string& base, const std::string& user, bool logon) {
  return goldenPage(logon ? "logon_cross_site.html" : "logoff_cross_site.html", {{"BASE", base}, {"USER", user}});
}

inline std::string loggedOffPage(const std::string& base, const std::string& user) {
  return goldenPage("logged_off.html", {{"BASE", base}, {"USER", user}});
}

inline std::string logoffFailedPage(const std::string& base, const std::string& user) {
  return goldenPage("logoff_failed.html", {{"BASE", base}, {"USER", user}});
}

// Member list page around the member options (already rendered).
inline std::string memberListPage(const std::string& base, const std::string& user, const std::string& options) {
  return goldenPage("member_list.html", {{"BASE", base}, {"USER", user}, {"OPTIONS", options}});
}

struct Member {
  std::string name, reading, phone, mobile, postal, intro, address, group;
};

inline std::string memberDetailPage(const std::string& base, const std::string& user, const std::string& memberId,
                                    const Member& m) {
  return goldenPage("member_detail.html", {{"BASE", base},
                                           {"USER", user},
                                           {"MEMBERID", memberId},
                                           {"NAME", m.name},
                                           {"READING", m.reading},
                                           {"PHONE", m.phone},
                                           {"MOBILE", m.mobile},
                                           {"POSTAL", m.postal},
                                           {"INTRO", m.intro},
                                           {"ADDRESS", m.address},
                                           {"GROUP", m.group}});
}

inline std::string zipCodePage(const std::string& base, const std::string& user) {
  return goldenPage("zip_code.html", {{"BASE", base}, {"USER", user}});
}

// href: the whole link target; text: the file name as shown.
inline std::string zipFilePage(const std::string& base, const std::string& user, const std::string& href,
                               const std::string& text) {
  return goldenPage("zip_file.html", {{"BASE", base}, {"USER", user}, {"HREF", href}, {"TEXT", text}});
}

// The logon page with a note: the session has ended, or the user id has a
// form the site refuses. The form is the start page's.
inline std::string logonNotePage(const std::string& base, const std::string& user, const std::string& note) {
  return goldenPage("logon_note.html", {{"BASE", base}, {"USER", user}, {"NOTE", note}});
}

inline const std::string kNoteSessionEnded =
    "ログオンの有効期限が切れたか、ログオフしています。もう一度ログオンしてください。";
inline const std::string kNoteUserIdTooLong = "ユーザーIDは5文字以内で入力してください。";
inline const std::string kNoteUserIdComma = "ユーザーIDにカンマ(,)は使えません。";

// The session cookie's header lines.
inline std::string setCookie(const std::string& token) {
  return "Set-Cookie: zelsid=" + token + "; Path=/cgi-bin/; HttpOnly; SameSite=Strict\n";
}
inline const std::string kClearCookie = "Set-Cookie: zelsid=; Path=/cgi-bin/; Max-Age=0; HttpOnly; SameSite=Strict\n";

}  // namespace wt

#endif
