// Logon, logoff and the member menu. Logon and logoff are refused when the
// request names another site; the logon procedure gets the client's address
// and may answer that failed logons have locked the user id or the address.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "apl_call.h"
#include "apl_functions.h"
#include "apl_origin.h"
#include "apl_reply.h"
#include "apl_session.h"
#include "zel_cgicom.h"
#include "zel_logtext_webapl.h"

namespace zel::webapl {

namespace {

enum class MenuFor { Logon, Return };

// One button of the menu: a form that posts the user id and `nextcgi`.
// The two menus' pages differ in where their lines end (lineEnd after the
// form's own tags) and in the tails of the two inputs.
void menuForm(Page& p, const std::string& userId, const char* lineEnd, const char* nextcgiInput,
              const char* submitInput) {
  p.raw("<form method=\"POST\" action=\"").raw(kGatewayPath).raw("\">").raw(lineEnd);
  p.raw("<input type=\"hidden\" value=\"").value(userId).raw("\" name=\"userid\">").raw(lineEnd);
  p.raw(nextcgiInput);
  p.raw(submitInput);
  p.raw("</form>").raw(lineEnd);
}

void menuPage(Page& p, const std::string& userId, MenuFor who) {
  const bool ret = who == MenuFor::Return;
  p.head(BodyTag::kNoLineFeed);
  p.raw("<img src=\"").site("/menuVonk.gif").raw("\" alt=\"").value(userId).raw("さんのメニューです。\"><br>");
  p.raw("<B>【ﾒﾝﾊﾞｰﾒﾆｭｰ】</B><br>");
  menuForm(p, userId, "",
           ret ? "<input type=\"hidden\" value=\"detailmember\" name=\"nextcgi\">\n"
               : "<input type=\"hidden\" value=\"detailmember\" name=\"nextcgi\">",
           ret ? "<input type=\"submit\" value=\"メンバー画面\" id=\"B1\">\n"
               : "<input type=\"submit\" value=\"メンバー画面\" name=\"B1\">");
  menuForm(p, userId, "", "<input type=\"hidden\" value=\"zipinit\" name=\"nextcgi\">",
           ret ? "<input type=\"submit\" value=\"郵便番号取得\" name=\"B2\">\n"
               : "<input type=\"submit\" value=\"郵便番号取得\" name=\"B2\">");
  menuForm(p, userId, "\n", "<input type=\"hidden\" value=\"userlogoff\" name=\"nextcgi\">\n",
           ret ? "<input type=\"submit\" value=\"ログオフ\" id=\"B9\">\n"
               : "<input type=\"submit\" value=\"ログオフ\" name=\"B9\">\n");
  p.end();
}

// The logon-failed and logoff-failed pages differ in image and texts only.
struct Refusal {
  const char* image;
  const char* alt;
  const char* advice;
  const char* menu;
};
constexpr Refusal kLogonRefused{"/sleepVonk.gif", "ログオンできませんでした。", "正しい情報を入力してください。<br>\n",
                                "ﾋﾞｼﾞﾀｰﾒﾆｭｰ"};
constexpr Refusal kLogoffRefused{"/menuVonk.gif", "ログオフできませんでした。", "管理者に連絡してください。<br>\n",
                                 "ﾒﾝﾊﾞｰﾒﾆｭｰ"};
constexpr Refusal kLogonCrossSite{"/sleepVonk.gif", "ログオンできませんでした。",
                                  "他のサイトからのログオン要求は受け付けません。<br>\n", "ﾋﾞｼﾞﾀｰﾒﾆｭｰ"};
constexpr Refusal kLogoffCrossSite{"/menuVonk.gif", "ログオフできませんでした。",
                                   "他のサイトからのログオフ要求は受け付けません。<br>\n", "ﾒﾝﾊﾞｰﾒﾆｭｰ"};

// `advice` replaces the refusal's own advice where given.
void refusedPage(Page& p, const std::string& userId, const Refusal& r, const std::string* advice = nullptr) {
  p.head(BodyTag::kNoLineFeed);
  p.raw("<img src=\"").site(r.image).raw("\" alt=\"").raw(r.alt).raw("\"><br>");
  p.raw(advice != nullptr ? advice->c_str() : r.advice);
  p.raw("<B>【").raw(r.menu).raw("】</B><br>");
  p.raw("ID[").value(userId).raw("]<br>\n");
  p.raw("<form method=\"POST\" action=\"").site("/topMenu.html").raw("\">\n");
  p.raw("<input type=\"submit\" value=\"戻る\" name=\"B1\">\n");
  p.raw("</form>\n");
  p.end();
}

void loggedOffPage(Page& p, const std::string& userId) {
  p.head(BodyTag::kNoLineFeed);
  p.raw("<img src=\"").site("/menuVonk.gif").raw("\" alt=\"").value(userId).raw("\"><BR>");
  p.raw("お疲れ様でした。</p>\n");
  p.raw("<p><B>【ﾒﾝﾊﾞｰﾒﾆｭｰ】</B><BR></p>");
  p.raw("<form method=\"POST\" action=\"").site("/topMenu.html").raw("\">\n");
  p.raw("<input type=\"submit\" value=\"戻る\" name=\"B1\">\n");
  p.raw("</form>\n");
  p.end();
}

// A logon reply body is "<token>,<text>". The token is a secret of the
// browser: it reaches neither the log nor the page.
struct LogonReply {
  std::string token;
  std::string logged;  // the reply text with the token taken out
};

LogonReply splitLogonReply(const ReplyView& r) {
  LogonReply out;
  std::string_view body(r.body());
  size_t comma = body.find(',');
  std::string_view token = body.substr(0, comma);
  if (comma == std::string_view::npos || !tokenWellFormed(token)) {
    out.logged = r.text();
    return out;
  }
  out.token = std::string(token);
  out.logged.assign(r.text(), static_cast<size_t>(r.length() - r.bodyLength()));
  out.logged += body.substr(comma + 1);
  return out;
}

// A user id (or a header) for a log line: control bytes would break the line.
std::string loggable(std::string_view text, size_t max = 32) {
  std::string out;
  for (char c : text.substr(0, max)) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return out;
}

// REMOTE_ADDR for the logon procedure's request, whose fields are
// comma-separated: an IPv4 or IPv6 text (digits, hex letters, "." and ":",
// at most 45), else "-" (no address: only the user id's failures count).
std::string logonAddress() {
  const char* v = std::getenv("REMOTE_ADDR");
  if (v == nullptr) return "-";
  std::string_view addr(v);
  if (addr.size() < 2 || addr.size() > 45) return "-";
  for (char c : addr) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != '.' && c != ':') return "-";
  }
  return std::string(addr);
}

// A locked logon's reply body: "LOCKED,<seconds>,<text>". The seconds, or
// -1 for any other body.
int lockedSeconds(std::string_view body) {
  constexpr std::string_view kLocked = "LOCKED,";
  if (body.substr(0, kLocked.size()) != kLocked) return -1;
  int seconds = 0;
  size_t i = kLocked.size();
  for (; i < body.size() && i < kLocked.size() + 9 && body[i] >= '0' && body[i] <= '9'; ++i) {
    seconds = seconds * 10 + (body[i] - '0');
  }
  return i > kLocked.size() && i < body.size() && body[i] == ',' ? seconds : -1;
}

std::string lockAdvice(int seconds) {
  return "ログオンの失敗が続いたため、ログオンを一時停止しています。<br>\n" + std::to_string(seconds) +
         "秒後にもう一度ログオンしてください。<br>\n";
}

// Logon and logoff come only from this site's pages: a request that names
// another site (apl_origin.h) gets the refusal page and a log line.
bool fromThisSite(AplCall& call, const std::string& userId, const Refusal& refusal) {
  const RequestSite site = requestSiteFromEnvironment();
  if (judgeSite(site, call.settings().baseAddress) != SiteVerdict::kCrossSite) return true;
  const DecidingHeader header = decidingHeader(site);
  call.log(zel::logtext::webapl::kCrossSiteNG, header.name,
           loggable(header.value != nullptr ? header.value : "", 100).c_str(), AplCall::remoteAddress().c_str());
  refusedPage(call.page(), userId, refusal);
  return false;
}

}  // namespace

}  // namespace zel::webapl

using zel::webapl::AplCall;

int zel::webapl::userLogon(const zel::FormItem* items, int count) {
  AplCall call("userLogon", items, count);
  std::string password;
  if (!call.readUserId()) {
    if (const char* v = searchItem("userid", items, count)) {
      call.log(zel::logtext::webapl::kLogonNG, zel::webapl::loggable(v).c_str(), AplCall::remoteAddress().c_str());
    }
    return call.reject();
  }
  if (!call.readSecondItem("passwd", zel::webapl::kPasswordMax, password)) return call.reject();
  if (!zel::webapl::fromThisSite(call, call.userId(), zel::webapl::kLogonCrossSite)) return call.finish();
  // The request text holds the password: it is never logged.
  if (!call.request("procUserLogonFrom", zel::webapl::logonAddress() + "," + call.userId() + "," + password)) {
    return call.fail();
  }
  zel::webapl::ReplyView r(call.reply());
  zel::webapl::LogonReply logon = zel::webapl::splitLogonReply(r);
  call.logBracketed("procUserLogonFrom", logon.logged.c_str());
  if (!r.ok()) {
    call.log.line(zel::logtext::webapl::kLogonReplyNG);
    // An answer (the database did not run the call): not to be asked again,
    // whatever code an earlier step left behind.
    errno = EAGAIN;
    return call.fail();
  }
  if (r.succeeded()) {
    if (logon.token.empty()) {
      // Without a session every later page would be refused.
      call.log.line(zel::logtext::webapl::kSessionTokenNG);
      return call.reject();
    }
    call.page().header(zel::webapl::setCookieHeader(logon.token));
    zel::webapl::menuPage(call.page(), call.userId(), zel::webapl::MenuFor::Logon);
  } else if (int seconds = zel::webapl::lockedSeconds(r.body()); seconds >= 0) {
    call.log(zel::logtext::webapl::kLogonLocked, zel::webapl::loggable(call.userId()).c_str(),
             AplCall::remoteAddress().c_str(), seconds);
    const std::string advice = zel::webapl::lockAdvice(seconds);
    zel::webapl::refusedPage(call.page(), call.userId(), zel::webapl::kLogonRefused, &advice);
  } else {
    call.log(zel::logtext::webapl::kLogonNG, zel::webapl::loggable(call.userId()).c_str(),
             AplCall::remoteAddress().c_str());
    zel::webapl::refusedPage(call.page(), call.userId(), zel::webapl::kLogonRefused);
  }
  return call.finish();
}

int zel::webapl::userLogoff(const zel::FormItem* items, int count) {
  AplCall call("userLogoff", items, count);
  if (!call.readUserId()) return call.reject();
  if (!zel::webapl::fromThisSite(call, call.userId(), zel::webapl::kLogoffCrossSite)) return call.finish();
  if (!call.requestInSession("procUserLogoff", call.userId())) return call.fail();
  call.logBracketed("procUserLogoff", call.reply());
  if (!call.replyOk()) return call.fail();
  if (call.sessionRefused()) return call.logonAgain();
  if (zel::webapl::ReplyView(call.reply()).succeeded()) {
    call.page().header(zel::webapl::clearCookieHeader());
    zel::webapl::loggedOffPage(call.page(), call.userId());
  } else {
    zel::webapl::refusedPage(call.page(), call.userId(), zel::webapl::kLogoffRefused);
  }
  return call.finish();
}

int zel::webapl::returnMenu(const zel::FormItem* items, int count) {
  AplCall call("returnMenu", items, count);
  if (!call.readUserId()) return call.reject();
  zel::webapl::menuPage(call.page(), call.userId(), zel::webapl::MenuFor::Return);
  return call.finish();
}
