// The seven application functions of webApl.so, loaded as the gateway loads
// them, against a stand-in client-interface server whose replies the test
// chooses and a log receiver that keeps every record. Pages are compared
// byte for byte in Shift_JIS with the golden files of pages/.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "golden_pages.h"
#include "fake_servers.h"
#include "test_support.h"
#include "zel_form.h"
#include "zel_limits.h"
#include "zel_logtext_webapl.h"

namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

// 32 lowercase hex digits, the form the cookie cases below expect to be accepted; capitals or one
// digit more are not.
const std::string kToken = "0123456789abcdef0123456789abcdef";

struct Outcome {
  int rc = 0;
  // errno as the function left it; call() sets it to 0 first. The gateway decides by it whether to
  // call again, so the tests check it along with rc.
  int err = 0;
  std::string page;  // everything written to standard output
};

// The library and both servers are shared by the whole suite, since the ports are fixed. What one
// test leaves behind is cut off in SetUp(): old log records are forgotten, and old requests are
// skipped by count.
class WebAplPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string path = zt::binDir() + "/webApl.so";
    // RTLD_NOW makes a missing symbol fail here, with the text of dlerror(), and not in the middle
    // of some later test.
    lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    escort_ = std::make_unique<wt::FakeEscort>();
    log_ = std::make_unique<wt::LogCapture>();
    ASSERT_TRUE(escort_->ok());
    ASSERT_TRUE(log_->ok());
  }
  static void TearDownTestSuite() {
    escort_.reset();
    log_.reset();
    // The library stays loaded: the log writer keeps its record buffer for
    // the life of the process, as the gateway's process does.
  }
  void SetUp() override {
    // Both settings are changed by single tests and read by the library at run time, so each test
    // starts without them.
    unsetenv("ZEL_WEB_BASE");
    unsetenv("ZEL_ZIP_URL");
    // The browser's session cookie, among others, and its address.
    setenv("HTTP_COOKIE", ("theme=x; zelsid=" + kToken + "; z=1").c_str(), 1);
    // This address turns up again in the expected logon requests and in the log lines for refused
    // logons and ended sessions.
    setenv("REMOTE_ADDR", "192.0.2.7", 1);
    ASSERT_TRUE(log_->sync());
    // FakeEscort never empties its list, so a test finds its own requests behind this mark. Tests
    // that loop over cases may move the mark forward.
    requestsBefore_ = escort_->requests().size();
  }

  // Calls one application function with the form, standard output caught.
  static Outcome call(const char* function, const Form& form) {
    auto* fn = reinterpret_cast<zel::AppFunction*>(dlsym(lib_, function));
    EXPECT_NE(fn, nullptr) << function;
    std::vector<zel::FormItem> items(form.size());
    for (size_t i = 0; i < form.size(); ++i) {
      // Items longer than the fields of FormItem would be cut here without notice, so an oversized
      // test value must still fit into the field for the library to see its full length.
      std::snprintf(items[i].name, sizeof items[i].name, "%s", form[i].first.c_str());
      std::snprintf(items[i].value, sizeof items[i].value, "%s", form[i].second.c_str());
    }
    char tmpl[] = "/tmp/webapl_out.XXXXXX";
    int out = mkstemp(tmpl);
    // Text already waiting in the stdio buffer belongs to the test's own output; without this
    // flush it would end up in the caught page.
    std::fflush(stdout);
    int saved = dup(1);
    // Moving descriptor 1 itself catches both printf and direct writes by the library.
    dup2(out, 1);
    // Set last before the call, as the steps above may change errno themselves.
    errno = 0;
    Outcome o;
    o.rc = fn(items.data(), static_cast<int>(items.size()));
    // Read at once, since the flush and the clean-up below may overwrite errno.
    o.err = errno;
    // The page may still sit in the buffer; it has to reach the temporary file before descriptor 1
    // goes back to the real output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(out);
    o.page = zt::readFile(tmpl);
    unlink(tmpl);
    return o;
  }

  // Requests sent during this test.
  std::vector<std::string> newRequests() {
    auto all = escort_->requests();
    return std::vector<std::string>(all.begin() + static_cast<long>(requestsBefore_), all.end());
  }

  // The records of this test as "name:message" in UTF-8, once `last` has come.
  std::vector<std::string> logLines(const std::string& last) {
    // Records arrive over a socket after the function has returned, so the wait must name the last
    // record expected. In a loop, sync() has to come first in each round: otherwise a STOP line of
    // the round before would end the wait too early.
    EXPECT_TRUE(log_->waitFor(last)) << last;
    std::vector<std::string> out;
    for (const auto& l : log_->lines()) out.push_back(l.name + ":" + zt::utf8(l.message));
    return out;
  }

  // For replies written as UTF-8 text. Replies that are already bytes, such as those from
  // logonReply(), go to setReply() directly.
  static void reply(const std::string& utf8Reply) { escort_->setReply(zt::sjis(utf8Reply)); }

  static inline void* lib_ = nullptr;
  static inline std::unique_ptr<wt::FakeEscort> escort_;
  static inline std::unique_ptr<wt::LogCapture> log_;
  size_t requestsBefore_ = 0;
};

namespace logtext = zel::logtext::webapl;

const std::string kStart = logtext::kStart;
const std::string kStop = logtext::kStop;
// The end of a cut reply line: what kReplyCut has after the reply's part.
const std::string kCutTail = [] {
  // The last "%.*s" is four characters long, and whatever stands after it is the tail. Taking it
  // from the format keeps the tests right if the wording changes.
  const std::string cut = logtext::kReplyCut;
  return cut.substr(cut.rfind("%.*s") + 4);
}();

// Has the shape FakeEscort stores: the eight-character command and the text joined, without the
// header's length.
std::string req(const std::string& text) { return "CGI_REQ_" + zt::sjis(text); }

// A logon reply: the session token, then the procedure's text.
std::string logonReply(const std::string& text) {
  std::string body = kToken + "," + zt::sjis(text);
  char len[8];
  // The length counts "OK0" as well as the body. For the text "ok" that is 3 + 32 + 1 + 2 = 38,
  // sent as "00038".
  std::snprintf(len, sizeof len, "%05zu", body.size() + 3);
  return std::string(len) + "OK0" + body;
}

// ---- logon, logoff, menu -------------------------------------------------

TEST_F(WebAplPages, LogonAcceptedSetsTheSessionCookieAndWritesTheMenuPage) {
  const std::string token = "fedcba9876543210fedcba9876543210";
  // The token here differs from the one in the browser's cookie, so the page shows that the cookie
  // is set from the reply and not from the request.
  escort_->setReply("00047OK0" + token + "," + zt::sjis("ログオンしました。"));
  Outcome o = call("userLogon", {{"userid", "u01"}, {"passwd", "secret"}, {"nextcgi", "userlogon"}});
  EXPECT_EQ(o.rc, 0);
  // The page's own bytes stay; the cookie header line comes before them.
  EXPECT_EQ(o.page, wt::setCookie(token) + zt::sjis(wt::menuPage("", "u01", false)));
  EXPECT_EQ(newRequests(), std::vector<std::string>{req("procUserLogonFrom,192.0.2.7,u01,secret")});
  // The token is the browser's secret: never in the log.
  EXPECT_EQ(logLines(kStop),
            (std::vector<std::string>{
                "userLogon:" + kStart,
                "userLogon:" + zt::formatText(logtext::kReply, "procUserLogonFrom", "00047OK0ログオンしました。"),
                "userLogon:" + kStop}));
}

TEST_F(WebAplPages, LogonAcceptedWithoutATokenIsAFailure) {
  // No token at all, one that is too short, and one of the right length with capitals in it. None
  // may reach the browser as a cookie, so no page is written, although the status says OK0.
  for (const char* r : {"00003OK0", "00012OK0abc,text", "00044OK00123456789ABCDEF0123456789abcdef,x"}) {
    ASSERT_TRUE(log_->sync());
    reply(r);
    Outcome o = call("userLogon", {{"userid", "u01"}, {"passwd", "p"}});
    EXPECT_EQ(o.rc, -1) << r;
    EXPECT_EQ(o.page, "") << r;
    EXPECT_EQ(o.err, 0) << r;
    EXPECT_EQ(logLines(logtext::kSessionTokenNG).back(), "userLogon:" + std::string(logtext::kSessionTokenNG)) << r;
  }
}

TEST_F(WebAplPages, LogonRefusedWritesTheLogonFailedPageWithTheUserId) {
  // A digit other than 0 means the procedure said no. That is a proper answer, so rc is 0 and a
  // page is written, unlike the failures that return -1.
  reply("00003OK1");
  Outcome o = call("userLogon", {{"userid", "u01"}, {"passwd", "wrong"}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.page, zt::sjis(wt::logonFailedPage("", "u01")));
  // Who tried, from where; never the password.
  EXPECT_EQ(logLines(kStop),
            (std::vector<std::string>{
                "userLogon:" + kStart, "userLogon:" + zt::formatText(logtext::kReply, "procUserLogonFrom", "00003OK1"),
                "userLogon:" + zt::formatText(logtext::kLogonNG, "u01", "192.0.2.7"), "userLogon:" + kStop}));
  // What goes into the log must stay on one line: the line feed and the blank each become '?', and
  // a missing address becomes "-". Otherwise the second case could add a line of its own to the
  // log.
  const std::vector<std::pair<const char*, std::string>> addresses = {
      {nullptr, "-"}, {"1.2.3.4\nforged line", "1.2.3.4?forged?line"}, {"::1", "::1"}};
  for (const auto& [addr, shown] : addresses) {
    ASSERT_TRUE(log_->sync());
    if (addr == nullptr) {
      unsetenv("REMOTE_ADDR");
    } else {
      setenv("REMOTE_ADDR", addr, 1);
    }
    call("userLogon", {{"userid", "u02"}, {"passwd", "wrong"}});
    auto lines = logLines(kStop);
    // START, reply, refusal and STOP, so the refusal is at index 2.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "userLogon:" + zt::formatText(logtext::kLogonNG, "u02", shown.c_str()));
  }
}

TEST_F(WebAplPages, UserIdOfTheWrongFormGetsTheLogonPageWithANote) {
  struct Case {
    const char* function;
    Form form;
    std::string note;
    std::vector<std::string> log;  // after START
  };
  // userLogon logs the refused attempt with user and address besides the reason; the other
  // functions log the reason alone. size_t{6} states the type outright, because a variadic call
  // does no conversion to what the format expects.
  const std::vector<Case> cases = {
      {"userLogon",
       {{"userid", "u01234"}, {"passwd", "p"}},
       wt::kNoteUserIdTooLong,
       {zt::formatText(logtext::kUserIdLength, size_t{6}), zt::formatText(logtext::kLogonNG, "u01234", "192.0.2.7")}},
      {"userLogon",
       {{"userid", "a,b"}, {"passwd", "p"}},
       wt::kNoteUserIdComma,
       {logtext::kUserIdComma, zt::formatText(logtext::kLogonNG, "a,b", "192.0.2.7")}},
      {"memberDetail",
       {{"userid", "toolong"}},
       wt::kNoteUserIdTooLong,
       {zt::formatText(logtext::kUserIdLength, size_t{7})}},
      {"returnMenu", {{"userid", "x,y"}}, wt::kNoteUserIdComma, {logtext::kUserIdComma}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(log_->sync());
    size_t before = escort_->requests().size();
    Outcome o = call(c.function, c.form);
    EXPECT_EQ(o.rc, 0) << c.function;
    // The refused id is not offered again: the field of the logon page stays empty. The form is
    // judged before the back end is asked, so the number of requests does not change.
    EXPECT_EQ(o.page, zt::sjis(wt::logonNotePage("", "", c.note))) << c.function;
    EXPECT_EQ(escort_->requests().size(), before) << "no request";
    std::vector<std::string> want = {std::string(c.function) + ":" + kStart};
    for (const auto& l : c.log) want.push_back(std::string(c.function) + ":" + l);
    want.push_back(std::string(c.function) + ":" + kStop);
    EXPECT_EQ(logLines(kStop), want) << c.function;
  }
}

TEST_F(WebAplPages, EndedSessionGetsTheLogonPageWithANote) {
  const std::vector<std::pair<const char*, Form>> calls = {
      {"userLogoff", {{"userid", "u01"}}},
      {"memberDetail", {{"userid", "u01"}}},
      {"getMemberInf", {{"userid", "u01"}, {"memberid", "M001"}}},
      {"getZipFile", {{"userid", "u&1"}}},
  };
  for (const auto& [fn, form] : calls) {
    ASSERT_TRUE(log_->sync());
    // The text after the digit makes the difference: with it, these functions answer with the
    // logon page. A bare OK1 is a plain failure without a page for three of them, as
    // FailedJobResultWritesNoPage shows.
    reply("00025OK1ログオンしていません。");
    Outcome o = call(fn, form);
    EXPECT_EQ(o.rc, 0) << fn;
    // The stale cookie goes; the user id is offered again.
    const std::string user = form[0].second == "u&1" ? "u&amp;1" : "u01";
    EXPECT_EQ(o.page, wt::kClearCookie + zt::sjis(wt::logonNotePage("", user, wt::kNoteSessionEnded))) << fn;
    auto lines = logLines(kStop);
    ASSERT_GE(lines.size(), 2u);
    // Counted from the end, because the session line is expected just before STOP.
    EXPECT_EQ(lines[lines.size() - 2],
              std::string(fn) + ":" + zt::formatText(logtext::kSessionNG, form[0].second.c_str(), "192.0.2.7"));
  }
}

TEST_F(WebAplPages, EveryRequestOfALoggedOnPageCarriesTheCookiesToken) {
  struct Case {
    const char* cookie;  // nullptr: no HTTP_COOKIE
    std::string token;
  };
  // A token counts if the cookie's name matches in full and its value is exactly 32 lowercase hex
  // digits; blanks around it do no harm. Otherwise the field goes out empty, as in
  // "procGetMemberList,,u01". A value such as ",x" would add a field to the comma-separated
  // request if it were passed on.
  const std::vector<Case> cases = {
      {nullptr, ""},
      {"", ""},
      {"zelsid=0123456789abcdef0123456789abcdef", kToken},
      {"a=b;zelsid=0123456789abcdef0123456789abcdef ; c", kToken},
      {"xzelsid=0123456789abcdef0123456789abcdef", ""},
      {"zelsid=0123456789ABCDEF0123456789ABCDEF", ""},  // not as the database hands it out
      {"zelsid=0123456789abcdef0123456789abcdef0", ""},
      {"zelsid=,x", ""},
  };
  reply("00003OK0");
  for (const auto& c : cases) {
    if (c.cookie == nullptr) {
      unsetenv("HTTP_COOKIE");
    } else {
      setenv("HTTP_COOKIE", c.cookie, 1);
    }
    // Taken afresh in each round: the four calls below must add exactly four requests, which are
    // then checked in the order of the calls.
    size_t before = escort_->requests().size();
    call("memberDetail", {{"userid", "u01"}});
    call("getMemberInf", {{"userid", "u01"}, {"memberid", "M1"}});
    call("getZipFile", {{"userid", "u01"}});
    call("userLogoff", {{"userid", "u01"}});
    auto all = escort_->requests();
    // Stops the test before the indexing below could run past the end of the list.
    ASSERT_EQ(all.size(), before + 4);
    EXPECT_EQ(all[before], req("procGetMemberList," + c.token + ",u01")) << c.cookie;
    EXPECT_EQ(all[before + 1], req("procGetMemberInf," + c.token + ",M1")) << c.cookie;
    EXPECT_EQ(all[before + 2], req("procGetZipInf," + c.token + ",u01")) << c.cookie;
    EXPECT_EQ(all[before + 3], req("procUserLogoff," + c.token + ",u01")) << c.cookie;
  }
}

TEST_F(WebAplPages, HostileUserIdIsEscapedEverywhere) {
  escort_->setReply(logonReply("ok"));
  // Four characters, so the id passes the limit of 5 and has no comma; it really reaches the pages
  // and is not turned away for its form.
  Outcome o = call("userLogon", {{"userid", "<\"&>"}, {"passwd", "p"}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.page, wt::setCookie(kToken) + zt::sjis(wt::menuPage("", "&lt;&quot;&amp;&gt;", false)));
  reply("00003OK1");
  o = call("userLogon", {{"userid", "<\"&>"}, {"passwd", "p"}});
  EXPECT_EQ(o.page, zt::sjis(wt::logonFailedPage("", "&lt;&quot;&amp;&gt;")));
  o = call("returnMenu", {{"userid", "a\"><b"}});
  EXPECT_EQ(o.page, zt::sjis(wt::menuPage("", "a&quot;&gt;&lt;b", true)));
  // The comparison above already covers the page; this states the rule by itself, that the raw id
  // appears nowhere in it.
  EXPECT_EQ(o.page.find("a\"><b"), std::string::npos);
}

// The procedure's fields are comma-separated: only an address text reaches
// it, anything else is "-".
TEST_F(WebAplPages, LogonSendsTheClientAddressOnlyWhenItIsAnAddress) {
  // A comma would shift the fields behind it, and a line feed would break the text. The bare "1"
  // is refused as well, although inet_aton() would read it as an address, and so is an IPv6
  // address with a zone.
  const std::vector<std::pair<const char*, std::string>> addresses = {{"203.0.113.9", "203.0.113.9"},
                                                                      {"2001:db8::1", "2001:db8::1"},
                                                                      {"::1", "::1"},
                                                                      {"1.2.3.4,x", "-"},
                                                                      {"fe80::1%eth0", "-"},
                                                                      {"", "-"},
                                                                      {nullptr, "-"},
                                                                      {"1", "-"},
                                                                      {"1.2.3.4\nforged", "-"}};
  for (const auto& [addr, sent] : addresses) {
    if (addr == nullptr) {
      unsetenv("REMOTE_ADDR");
    } else {
      setenv("REMOTE_ADDR", addr, 1);
    }
    requestsBefore_ = escort_->requests().size();
    reply("00003OK1");
    // The password is the last field, so its comma may go out unchanged: what follows the user id
    // belongs to the password.
    call("userLogon", {{"userid", "u01"}, {"passwd", "p,w"}});
    EXPECT_EQ(newRequests(), std::vector<std::string>{req("procUserLogonFrom," + sent + ",u01,p,w")}) << sent;
  }
}

// A lock of the procedure: the refusal page says for how long; the lock is
// logged with who and from where.
TEST_F(WebAplPages, LockedLogonSaysHowLongAndIsLogged) {
  // The body has three parts: the word, the seconds and a text. The 120 appears on the page and in
  // the log, and the text in neither of the two places checked here.
  reply("00034OK1LOCKED,120,ログオンを一時停止しています。");
  Outcome o = call("userLogon", {{"userid", "u01"}, {"passwd", "right"}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.page, zt::sjis(wt::logonLockedPage("", "u01", "120")));
  EXPECT_EQ(logLines(kStop).at(2), "userLogon:" + zt::formatText(logtext::kLogonLocked, "u01", "192.0.2.7", 120));
  // Anything else is an ordinary refusal.
  for (const char* body : {"LOCKED,", "LOCKED,x,", "LOCKED,12", "LOCKED,1234567890,x", "locked,5,x"}) {
    ASSERT_TRUE(log_->sync());
    reply(std::string("00099OK1") + body);
    EXPECT_EQ(call("userLogon", {{"userid", "u01"}, {"passwd", "p"}}).page, zt::sjis(wt::logonFailedPage("", "u01")))
        << body;
  }
}

// Logon and logoff that name another site in Origin (or, without it, in
// Referer) get a refusal page and a log line; the procedure is not asked.
TEST_F(WebAplPages, CrossSiteLogonAndLogoffAreRefused) {
  struct Case {
    const char* origin;
    const char* referer;
    const char* fetchSite;
    bool refused;
  };
  // Scheme, host and port all have to match, but capitals and the default port 80 make no
  // difference. Origin goes before Referer: the case with a foreign Origin and a Referer of the
  // site itself is refused. In Referer the host part alone counts, so the site's name further back
  // in the path does not help. With neither header, Sec-Fetch-Site decides, and with none of the
  // three the request passes.
  const std::vector<Case> cases = {
      {"http://www.example.com", nullptr, nullptr, false},
      {"HTTP://WWW.EXAMPLE.COM:80", nullptr, "same-origin", false},
      {"https://static.example.com", nullptr, nullptr, false},  // ZEL_WEB_BASE
      {nullptr, "http://www.example.com/topMenu.html", nullptr, false},
      {nullptr, nullptr, nullptr, false},  // a program, not a browser's form
      {nullptr, nullptr, "none", false},
      {"http://evil.example", nullptr, nullptr, true},
      {"http://www.example.com.evil.example", "http://www.example.com/", nullptr, true},
      {"https://www.example.com", nullptr, nullptr, true},  // another scheme
      {"http://www.example.com:8080", nullptr, nullptr, true},
      {"null", nullptr, nullptr, true},
      {nullptr, "http://evil.example/http://www.example.com/", nullptr, true},
      {nullptr, "http://user@www.example.com/", nullptr, true},
      {nullptr, nullptr, "cross-site", true},
  };
  // The site's own name, against which Origin and Referer are compared; the base address set below
  // counts as a second permitted origin.
  setenv("HTTP_HOST", "www.example.com", 1);
  setenv("ZEL_WEB_BASE", "https://static.example.com/", 1);
  auto put = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.origin ? c.origin : "-") + " " + (c.referer ? c.referer : "-");
    put("HTTP_ORIGIN", c.origin);
    put("HTTP_REFERER", c.referer);
    put("HTTP_SEC_FETCH_SITE", c.fetchSite);
    ASSERT_TRUE(log_->sync());
    requestsBefore_ = escort_->requests().size();
    // OK1 refuses the logon, yet rc stays 0, so the cases let through and the cases turned away
    // differ in the number of requests and not in rc.
    reply("00003OK1");
    Outcome logon = call("userLogon", {{"userid", "u01"}, {"passwd", "p"}});
    reply("00003OK1");
    Outcome logoff = call("userLogoff", {{"userid", "u01"}});
    EXPECT_EQ(logon.rc, 0) << what;
    EXPECT_EQ(logoff.rc, 0) << what;
    // One request for the logon and one for the logoff, or none if the headers name another site.
    EXPECT_EQ(newRequests().size(), c.refused ? 0u : 2u) << what;
    if (!c.refused) continue;
    // The base loses its final slash before it goes into the page.
    EXPECT_EQ(logon.page, zt::sjis(wt::crossSitePage("https://static.example.com", "u01", true))) << what;
    EXPECT_EQ(logoff.page, zt::sjis(wt::crossSitePage("https://static.example.com", "u01", false))) << what;
    // Picks the header in the same order of precedence as the cases above, because the log line
    // names the one that led to the refusal.
    const char* header = c.origin ? "Origin" : c.referer ? "Referer" : "Sec-Fetch-Site";
    const char* value = c.origin ? c.origin : c.referer ? c.referer : c.fetchSite;
    // The wait may end with the logon's STOP, before the logoff's records are in. That is enough,
    // as index 1 is the logon's line right after START.
    EXPECT_EQ(logLines(kStop).at(1), "userLogon:" + zt::formatText(logtext::kCrossSiteNG, header, value, "192.0.2.7"))
        << what;
  }
  // SetUp() does not clear these four, so leaving them set would change the logons of later tests.
  for (const char* name : {"HTTP_HOST", "HTTP_ORIGIN", "HTTP_REFERER", "HTTP_SEC_FETCH_SITE"}) unsetenv(name);
}

TEST_F(WebAplPages, LogonWithoutOkWritesNothing) {
  // Nothing, the length alone, a length cut short, and a status of NG with and without text:
  // without OK there is neither a page nor a refusal, just rc -1 and one common log line.
  for (const char* r : {"", "00005", "000", "00005NG", "00010NGerror"}) {
    ASSERT_TRUE(log_->sync());
    reply(r);
    Outcome o = call("userLogon", {{"userid", "u01"}, {"passwd", "p"}});
    EXPECT_EQ(o.rc, -1) << r;
    EXPECT_EQ(o.page, "") << r;
    auto lines = logLines(logtext::kLogonReplyNG);
    EXPECT_EQ(lines.back(), "userLogon:" + std::string(logtext::kLogonReplyNG)) << r;
  }
}

TEST_F(WebAplPages, LogonWithExactlySevenCharactersHasNoResultDigit) {
  // "OK" without a digit counts as a digit other than "0": logon refused.
  reply("00002OK");
  Outcome o = call("userLogon", {{"userid", "u01"}, {"passwd", "p"}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.page, zt::sjis(wt::logonFailedPage("", "u01")));
}

struct BadForm {
  const char* function;
  Form form;
  std::string log;  // empty: accepted
};

TEST_F(WebAplPages, MissingOrOversizedItemsAreRefusedWithoutARequest) {
  // Item names are compared with case, so "UserId" counts as missing. The password's limit is 20,
  // so 21 characters are refused. The log gives the length and the name of the item, not its
  // value.
  const std::vector<BadForm> cases = {
      {"userLogon", {{"passwd", "p"}}, logtext::kUserIdMissing},
      {"userLogon", {{"userid", "u01"}}, logtext::kSecondItemMissing},
      {"userLogon", {{"UserId", "u01"}, {"passwd", "p"}}, logtext::kUserIdMissing},
      {"userLogon", {{"userid", "u0123"}, {"passwd", "p"}, {"userid", "x"}}, ""},  // first wins, 5 fit
      {"userLogon",
       {{"userid", "u01"}, {"passwd", std::string(21, 'p')}},
       zt::formatText(logtext::kItemLength, "passwd", size_t{21})},
      {"userLogoff", {}, logtext::kUserIdMissing},
      {"returnMenu", {{"nextcgi", "menureturn"}}, logtext::kUserIdMissing},
      {"getMemberInf", {{"userid", "u01"}}, logtext::kSecondItemMissing},
      {"getMemberInf",
       {{"userid", "u01"}, {"memberid", "12345678901"}},
       zt::formatText(logtext::kItemLength, "memberid", size_t{11})},
      {"getZipCode", {{"visitor", ""}}, logtext::kUserIdMissing},
      {"getZipFile", {}, logtext::kUserIdMissing},
  };
  // Used by the one case that is accepted; the others must never get as far as asking for it.
  escort_->setReply(logonReply("ok"));
  for (const auto& c : cases) {
    ASSERT_TRUE(log_->sync());
    size_t before = escort_->requests().size();
    Outcome o = call(c.function, c.form);
    if (c.log.empty()) {
      EXPECT_EQ(o.rc, 0) << c.function;
      // Called for its own check that STOP arrives; the lines themselves are not looked at.
      logLines(kStop);
      continue;
    }
    EXPECT_EQ(o.rc, -1) << c.function << " " << c.log;
    EXPECT_EQ(o.page, "") << c.log;
    // Asking again cannot mend the form: errno 0 stops the gateway's retries.
    EXPECT_EQ(o.err, 0) << c.log;
    EXPECT_EQ(escort_->requests().size(), before) << c.log;
    auto lines = logLines(c.log);
    // The log ends with the reason: a function that fails like this writes no STOP line.
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(c.function) + ":" + kStart,
                                               std::string(c.function) + ":" + c.log}));
  }
}

TEST_F(WebAplPages, PasswordNeverReachesTheLog) {
  escort_->setReply(logonReply("ok"));
  call("userLogon", {{"userid", "u01"}, {"passwd", "Zx9secret"}});
  // 23 characters, which is over the limit, so this call ends before any request. The first call
  // covers the path where the password does go out to the back end.
  call("userLogon", {{"userid", "u01"}, {"passwd", "Zx9secret-much-too-long"}});
  // Waits for the last record of the second call, so that the loop below sees the records of both
  // calls.
  logLines(zt::formatText(logtext::kItemLength, "passwd", size_t{23}));
  for (const auto& l : log_->lines()) EXPECT_EQ(l.message.find("Zx9secret"), std::string::npos) << l.message;
}

TEST_F(WebAplPages, LongReplyIsCutToOneLogRecord) {
  // The token is taken out before the cut.
  std::string big = "10171OK0" + kToken + "," + std::string(zel::kTextMax - 8, 'x');
  escort_->setReply(big);
  Outcome o = call("userLogon", {{"userid", "u01"}, {"passwd", "p"}});
  EXPECT_EQ(o.rc, 0);
  logLines(kStop);
  // Read again without conversion: the sizes checked below are those of the Shift_JIS records, not
  // of their UTF-8 form.
  auto lines = log_->lines();
  ASSERT_EQ(lines.size(), 3u);
  const std::string& m = lines[1].message;
  EXPECT_EQ(m.size(), zel::kLogMessageMax);
  // The 8 is the length that "%.*s" takes before its text. Just the first 26 bytes are compared,
  // since after "10171OK0" the real record goes on with x where this short one already has its
  // tail.
  EXPECT_EQ(m.substr(0, 26), zt::formatText(logtext::kReplyCut, "procUserLogonFrom", 8, "10171OK0").substr(0, 26));
  EXPECT_EQ(m.substr(m.size() - 4), kCutTail);
}

TEST_F(WebAplPages, LongShiftJisReplyIsNotCutInsideACharacter) {
  // 10158 bytes of the reply fit before "...]"; after 9 single-byte
  // characters a cut at that byte would split a two-byte character.
  std::string big = "10171OK1x";
  while (big.size() < zel::kTextMax) big += zt::sjis("あ");
  // The loop may step over the limit by one byte; this brings the reply back to the exact size.
  big.resize(zel::kTextMax);
  escort_->setReply(big);
  call("userLogon", {{"userid", "u01"}, {"passwd", "p"}});
  logLines(kStop);
  auto lines = log_->lines();
  // One more than in the test above, because OK1 refuses the logon and adds its own line.
  ASSERT_EQ(lines.size(), 4u);  // with the failed logon's line
  std::string m = lines[1].message;
  ASSERT_GE(m.size(), 4u);
  EXPECT_LE(m.size(), zel::kLogMessageMax);
  EXPECT_EQ(m.substr(m.size() - 4), kCutTail);
  // One byte below the limit: 9 single bytes and 5074 two-byte characters make 10157, and the next
  // character would need 10159 where 10158 fit.
  EXPECT_EQ(m.size(), zel::kLogMessageMax - 1);
  // utf8() throws on half a character. The 18 bytes left out are the 14 in front and the 4 of the
  // tail, so the check ends exactly where the reply was cut.
  EXPECT_NO_THROW(zt::utf8(m.substr(14, m.size() - 18)));
}

TEST_F(WebAplPages, ReturnMenuSendsNoRequest) {
  Outcome o = call("returnMenu", {{"userid", "u01"}, {"nextcgi", "menureturn"}});
  EXPECT_EQ(o.rc, 0);
  // The last argument picks the returned form of the menu. No cookie line comes before the page,
  // as the session goes on.
  EXPECT_EQ(o.page, zt::sjis(wt::menuPage("", "u01", true)));
  EXPECT_TRUE(newRequests().empty());
  EXPECT_EQ(logLines(kStop), (std::vector<std::string>{"returnMenu:" + kStart, "returnMenu:" + kStop}));
}

TEST_F(WebAplPages, LogoffPages) {
  reply("00003OK0");
  Outcome o = call("userLogoff", {{"userid", "u01"}});
  EXPECT_EQ(o.rc, 0);
  // The session's cookie goes with it.
  EXPECT_EQ(o.page, wt::kClearCookie + zt::sjis(wt::loggedOffPage("", "u01")));
  EXPECT_EQ(newRequests(), std::vector<std::string>{req("procUserLogoff," + kToken + ",u01")});
  EXPECT_EQ(logLines(kStop),
            (std::vector<std::string>{"userLogoff:" + kStart,
                                      "userLogoff:" + zt::formatText(logtext::kReply, "procUserLogoff", "00003OK0"),
                                      "userLogoff:" + kStop}));

  // A digit other than 0 leaves the session as it is: the failure page comes without kClearCookie,
  // so the browser keeps its token.
  reply("00003OK9");
  o = call("userLogoff", {{"userid", "u&1"}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.page, zt::sjis(wt::logoffFailedPage("", "u&amp;1")));
}

TEST_F(WebAplPages, LogoffWithoutOkWritesNothing) {
  // The log shows as much of the two status characters as arrived: nothing for "000", "N" for
  // "00001N" and "NG" without the text behind it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", zt::formatText(logtext::kReplyStatusNG, "")},
      {"000", zt::formatText(logtext::kReplyStatusNG, "")},
      {"00001N", zt::formatText(logtext::kReplyStatusNG, "N")},
      {"00010NGdown", zt::formatText(logtext::kReplyStatusNG, "NG")}};
  for (const auto& [r, line] : cases) {
    ASSERT_TRUE(log_->sync());
    reply(r);
    Outcome o = call("userLogoff", {{"userid", "u01"}});
    EXPECT_EQ(o.rc, -1) << r;
    EXPECT_EQ(o.page, "") << r;
    // The back end answered but did not run the call: EAGAIN, which the
    // gateway does not call again for.
    EXPECT_EQ(o.err, EAGAIN) << r;
    EXPECT_EQ(logLines(line).back(), "userLogoff:" + line) << r;
  }
}

TEST_F(WebAplPages, UnreachableServerWritesNothingAndLeavesTheErrorForARetry) {
  // Destroying the server closes its socket, so a connection to the port is refused at once.
  escort_.reset();  // nobody listens on the client-interface port now
  Outcome o = call("getZipFile", {{"userid", "u01"}});
  // The new server starts with an empty request list, while requestsBefore_ still counts the old
  // one's. newRequests() must therefore not be called in the rest of this test; the next SetUp()
  // counts again.
  escort_ = std::make_unique<wt::FakeEscort>();
  ASSERT_TRUE(escort_->ok());
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.page, "");
  // Unlike the errno of 0 for a bad form, this value tells the gateway what went wrong with the
  // connection.
  EXPECT_EQ(o.err, ECONNREFUSED);
  EXPECT_EQ(logLines(logtext::kRequestNG),
            (std::vector<std::string>{"getZipFile:" + kStart, "getZipFile:" + std::string(logtext::kRequestNG)}));
}

// ---- member list -------------------------------------------------------

struct ListCase {
  const char* what;
  std::string body;
  // The expected HTML, already escaped, which memberListPage() puts behind the guide entry.
  std::string options;
  std::vector<std::string> extraLog;  // between the length line and STOP
};

TEST_F(WebAplPages, MemberListOptions) {
  // 2103 characters with the id and comma, so the whole line is over the limit of 2047, not just
  // its name.
  const std::string longLine = "L1," + std::string(2100, 'n');
  const std::string longId = std::string(256, 'i') + ",Name";
  const std::string longName = "M9," + std::string(256, 'n');
  // A line gives its first field as id and value, and its second as the name shown. An id that is
  // too long takes the whole option away, while a name that is too long leaves the option with an
  // empty name. In all the cases the page is written and rc is 0; what was dropped shows up in the
  // log.
  const std::vector<ListCase> cases = {
      {"empty list", "", "", {}},
      {"two members",
       "M001,山田太郎\nM002,佐藤花子\n",
       "<OPTION value=\"M001\">M001\t山田太郎<OPTION value=\"M002\">M002\t佐藤花子",
       {}},
      {"no final line feed", "M001,A", "<OPTION value=\"M001\">M001\tA", {}},
      {"id alone", "M001\nM002,\n", "<OPTION value=\"M001\">M001\t<OPTION value=\"M002\">M002\t", {}},
      {"further fields ignored", "M001,A,x,y\n", "<OPTION value=\"M001\">M001\tA", {}},
      {"empty lines", "\n\nM001,A\n\n", "<OPTION value=\"M001\">M001\tA", {}},
      {"hostile fields",
       "<i>,a\"b&c</SELECT>\n",
       "<OPTION value=\"&lt;i&gt;\">&lt;i&gt;\ta&quot;b&amp;c&lt;/SELECT&gt;",
       {}},
      {"line over 2047 characters is skipped",
       "M001,A\n" + longLine + "\nM002,B\n",
       "<OPTION value=\"M001\">M001\tA<OPTION value=\"M002\">M002\tB",
       {"selMember:" + std::string(logtext::kMemberCut)}},
      {"id over 255 characters gives no option",
       longId + "\nM002,B",
       "<OPTION value=\"M002\">M002\tB",
       {"selMember:" + std::string(logtext::kMemberFieldCut)}},
      {"name over 255 characters shows empty",
       longName + "\nM002,B",
       "<OPTION value=\"M9\">M9\t<OPTION value=\"M002\">M002\tB",
       {"selMember:" + std::string(logtext::kMemberFieldCut)}},
      // The name runs to the end of its line, whose terminator takes a place.
      {"name of 254 characters fits",
       "M9," + std::string(254, 'n') + "\n",
       "<OPTION value=\"M9\">M9\t" + std::string(254, 'n'),
       {}},
      {"name of 255 characters does not",
       "M9," + std::string(255, 'n') + "\n",
       "<OPTION value=\"M9\">M9\t",
       {"selMember:" + std::string(logtext::kMemberFieldCut)}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(log_->sync());
    std::string body = zt::sjis(c.body);
    char len[8];
    // As in logonReply(), the length includes the three characters "OK0".
    std::snprintf(len, sizeof len, "%05zu", body.size() + 3);
    escort_->setReply(std::string(len) + "OK0" + body);
    Outcome o = call("memberDetail", {{"userid", "u01"}, {"nextcgi", "detailmember"}});
    EXPECT_EQ(o.rc, 0) << c.what;
    EXPECT_EQ(o.page, zt::sjis(wt::memberListPage("", "u01", c.options))) << c.what;
    // The member list is not copied into the log; its length is. The 8 added to the body stand for
    // the five length digits and "OK0".
    std::vector<std::string> want = {"memberDetail:" + kStart,
                                     "memberDetail:" + zt::formatText(logtext::kReplyLength, "procGetMemberList",
                                                                      static_cast<int>(body.size() + 8))};
    // The lines about dropped members lie between the reply and STOP, because the list is rendered
    // after the reply has been logged.
    want.insert(want.end(), c.extraLog.begin(), c.extraLog.end());
    want.push_back("memberDetail:" + kStop);
    EXPECT_EQ(logLines(kStop), want) << c.what;
  }
  EXPECT_EQ(newRequests().back(), req("procGetMemberList," + kToken + ",u01"));
}

TEST_F(WebAplPages, FailedJobResultWritesNoPage) {
  const std::vector<std::pair<const char*, Form>> calls = {
      {"memberDetail", {{"userid", "u01"}}},
      {"getMemberInf", {{"userid", "u01"}, {"memberid", "M001"}}},
      {"getZipFile", {{"userid", "u01"}}},
  };
  for (const auto& [fn, form] : calls) {
    // The last number is the errno expected. A job that ran and gave a bad result leaves 0; one
    // that the back end did not run leaves EAGAIN. The missing digit in "00002OK" is logged as an
    // empty result.
    for (const auto& [r, line, err] : std::vector<std::tuple<std::string, std::string, int>>{
             {"00003OK1", zt::formatText(logtext::kResultNG, "1"), 0},
             {"00002OK", zt::formatText(logtext::kResultNG, ""), 0},
             {"00007NGerr", zt::formatText(logtext::kReplyStatusNG, "NG"), EAGAIN}}) {
      ASSERT_TRUE(log_->sync());
      reply(r);
      Outcome o = call(fn, form);
      EXPECT_EQ(o.rc, -1) << fn << " " << r;
      EXPECT_EQ(o.page, "") << fn << " " << r;
      EXPECT_EQ(o.err, err) << fn << " " << r;
      // The reason is the last record, so there is no STOP after it.
      EXPECT_EQ(logLines(line).back(), std::string(fn) + ":" + line);
    }
  }
}

// ---- member detail -----------------------------------------------------

struct DetailCase {
  const char* what;
  std::string body;
  wt::Member shown;
  // How many fields were too long. Each gives one log line and an empty place on the page, while
  // the rest of the record is still shown.
  int cutFailures;
};

TEST_F(WebAplPages, MemberDetailRecord) {
  // In the order of Member, which is the order of the fields in the reply as well: the
  // introduction before the address.
  const wt::Member full{"山田太郎", "やまだたろう", "0312345678",     "09012345678",
                        "1000001",  "よろしく",     "東京都千代田区", "営業部"};
  const std::string fullBody = "山田太郎,やまだたろう,0312345678,09012345678,1000001,よろしく,東京都千代田区,営業部";
  const std::vector<DetailCase> cases = {
      {"eight fields, end of text", fullBody, full, 0},
      {"eight fields, line feed", fullBody + "\nrest", full, 0},
      {"five fields", "A,B,C,D,E", {"A", "B", "C", "D", "E", "", "", ""}, 0},
      {"empty body", "", {}, 0},
      {"hostile name",
       "<script>,\"q\",&,,,,,x</RUBY>",
       {"&lt;script&gt;", "&quot;q&quot;", "&amp;", "", "", "", "", "x&lt;/RUBY&gt;"},
       0},
      // Postal code holds 7 characters: 8 do not fit; the fields behind stay in place.
      {"postal code too long", "A,B,C,D,12345678,I,J,K", {"A", "B", "C", "D", "", "I", "J", "K"}, 1},
      {"name too long", std::string(31, 'n') + ",B,C,D,E,F,G,H", {"", "B", "C", "D", "E", "F", "G", "H"}, 1},
      {"name of 30 fits", std::string(30, 'n') + ",B", {std::string(30, 'n'), "B", "", "", "", "", "", ""}, 0},
      // The last field at the end of the text: its terminator takes a place.
      {"last field of 29 at the end",
       "A,B,C,D,E,F,G," + std::string(29, 'h'),
       {"A", "B", "C", "D", "E", "F", "G", std::string(29, 'h')},
       0},
      {"last field of 30 at the end",
       "A,B,C,D,E,F,G," + std::string(30, 'h'),
       {"A", "B", "C", "D", "E", "F", "G", ""},
       1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(log_->sync());
    std::string body = zt::sjis(c.body);
    // The length digits are zero here, yet the expected page has the whole body: the record is
    // taken from the text received, not from this number.
    escort_->setReply("00000OK0" + body);
    Outcome o = call("getMemberInf", {{"userid", "u01"}, {"memberid", "M&01"}, {"nextcgi", "getmemberinf"}});
    EXPECT_EQ(o.rc, 0) << c.what;
    EXPECT_EQ(o.page, zt::sjis(wt::memberDetailPage("", "u01", "M&amp;01", c.shown))) << c.what;
    std::vector<std::string> want = {
        "getMemberInf:" + kStart,
        "getMemberInf:" + zt::formatText(logtext::kCallReplyLength, "ocidb_callProc", "procGetMemberInf",
                                         static_cast<int>(body.size() + 8))};
    // These lines carry the name of the inner function, not the one called by the gateway.
    for (int i = 0; i < c.cutFailures; ++i) want.push_back("putDetailBody:" + std::string(logtext::kMemberCut));
    want.push_back("getMemberInf:" + kStop);
    EXPECT_EQ(logLines(kStop), want) << c.what;
  }
  // The member id goes to the procedure as typed, with its '&'; it is escaped on the page alone.
  EXPECT_EQ(newRequests().back(), req("procGetMemberInf," + kToken + ",M&01"));
}

// ---- postal codes --------------------------------------------------------

TEST_F(WebAplPages, ZipCodePageSendsNoRequest) {
  Outcome o = call("getZipCode", {{"userid", "u01"}, {"nextcgi", "zipinit"}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.page, zt::sjis(wt::zipCodePage("", "u01")));
  // The page comes from the user id alone; the procedure is asked later, when getZipFile is
  // called.
  EXPECT_TRUE(newRequests().empty());
  logLines(kStop);
}

struct ZipCase {
  const char* what;
  std::string body;
  // The href holds the name percent-encoded by its Shift_JIS bytes, the text holds it escaped for
  // HTML; both come from the same body.
  std::string href;
  std::string text;
};

TEST_F(WebAplPages, ZipFileLink) {
  // "/data/" is the folder when ZEL_ZIP_URL is not set. The slash in "../x" becomes %2F, so the
  // name stays a single path part and cannot lead out of the folder. In the last case 郵 is the
  // bytes 97 58 in Shift_JIS, and 58 is the letter X, which needs no encoding: %97X.
  const std::vector<ZipCase> cases = {
      {"plain name", "zip_u01_20261213.csv", "/data/zip_u01_20261213.csv", "zip_u01_20261213.csv"},
      {"empty body links the folder", "", "/data/", ""},
      {"quote and ampersand", "a\"b&c.csv", "/data/a%22b%26c.csv", "a&quot;b&amp;c.csv"},
      {"query, fragment, slash and blank", "../x?y#z w", "/data/..%2Fx%3Fy%23z%20w", "../x?y#z w"},
      {"Shift_JIS name", "郵便.csv", "/data/%97X%95%D6.csv", "郵便.csv"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(log_->sync());
    std::string body = zt::sjis(c.body);
    escort_->setReply("00000OK0" + body);
    Outcome o = call("getZipFile", {{"userid", "u01"}, {"nextcgi", "zipdown"}});
    EXPECT_EQ(o.rc, 0) << c.what;
    EXPECT_EQ(o.page, zt::sjis(wt::zipFilePage("", "u01", c.href, c.text))) << c.what;
    EXPECT_EQ(logLines(kStop),
              (std::vector<std::string>{"getZipFile:" + kStart,
                                        "getZipFile:" + zt::formatText(logtext::kReplyLength, "procGetZipInf",
                                                                       static_cast<int>(body.size() + 8)),
                                        "getZipFile:" + kStop}))
        << c.what;
  }
  EXPECT_EQ(newRequests().back(), req("procGetZipInf," + kToken + ",u01"));
}

TEST_F(WebAplPages, BaseAddressAndZipPathSettings) {
  // The final slash is dropped, as base below shows; without that, the pages would have two
  // slashes before each file name.
  setenv("ZEL_WEB_BASE", "http://www.example.test:8080/", 1);
  setenv("ZEL_ZIP_URL", "/zipfiles/", 1);
  const std::string base = "http://www.example.test:8080";
  escort_->setReply(logonReply("ok"));
  EXPECT_EQ(call("userLogon", {{"userid", "u01"}, {"passwd", "p"}}).page,
            wt::setCookie(kToken) + zt::sjis(wt::menuPage(base, "u01", false)));
  reply("00003OK1");
  EXPECT_EQ(call("userLogon", {{"userid", "u01"}, {"passwd", "p"}}).page, zt::sjis(wt::logonFailedPage(base, "u01")));
  reply("00003OK0");
  EXPECT_EQ(call("userLogoff", {{"userid", "u01"}}).page, wt::kClearCookie + zt::sjis(wt::loggedOffPage(base, "u01")));
  // The session's end clears the cookie with the same line whatever the base is, because the
  // cookie's path belongs to the gateway.
  reply("00025OK1ログオンしていません。");
  EXPECT_EQ(call("memberDetail", {{"userid", "u01"}}).page,
            wt::kClearCookie + zt::sjis(wt::logonNotePage(base, "u01", wt::kNoteSessionEnded)));
  EXPECT_EQ(call("getZipCode", {{"userid", "u01"}}).page, zt::sjis(wt::zipCodePage(base, "u01")));
  // The link is built from three parts: the base, the folder "/zipfiles/" and the name from the
  // reply.
  reply("00003OK0z.csv");
  EXPECT_EQ(call("getZipFile", {{"userid", "u01"}}).page,
            zt::sjis(wt::zipFilePage(base, "u01", base + "/zipfiles/z.csv", "z.csv")));
  // A base address is the administrator's, but it still cannot break out of the attribute.
  setenv("ZEL_WEB_BASE", "http://x\"><script>", 1);
  EXPECT_EQ(call("returnMenu", {{"userid", "u01"}}).page,
            zt::sjis(wt::menuPage("http://x&quot;&gt;&lt;script&gt;", "u01", true)));
}

}  // namespace
