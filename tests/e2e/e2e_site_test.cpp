// The sample site end to end, in this test's own network namespace: a
// private PostgreSQL cluster with the system's SQL scripts and sample data,
// the real service host zelServer (which starts zelLogReceive,
// zelGetCsvFile, zelEscort with its dispatcher and workers, and zelAplLog),
// lighttpd with the gateway and webApl, and Debian's Chromium driven by
// playwright-core (site_walk.mjs) through logon, menu, member list, member
// detail, postal-code file and logoff. Pages fetched through the whole
// chain are also compared byte for byte. The site's gateway mode comes from
// ZEL_GATEWAY (cgi when unset; CTest runs the test once per mode).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../gateway/expected_waiting_room.h"
#include "../rpccom/private_cluster.h"
#include "../gateway/expected_waiting_room.h"
#include "../webapl/golden_pages.h"
#include "http_client.h"
#include "plat_time.h"
#include "test_listen.h"
#include "test_run.h"
#include "test_stranger.h"
#include "test_support.h"
#include "zel_coninf.h"
#include "zel_cgicom.h"
#include "zel_limits.h"
#include "zel_logtext_webapl.h"
#include "zel_message.h"
#include "zel_workerstatus.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWebPort = 8080;
// zelEscort's wait for a worker in this stack: short, so that busy pages
// come quickly.
constexpr int kQueueWaitMs = 2000;
constexpr char kGatewayUrl[] = "/cgi-bin/zelCgiScript.cgi";

// The SQL scripts of the distribution that setup runs as the schema user,
// in its order (sql_rpc2.txt ran already, as the cluster's superuser).
const std::vector<std::string> kScripts = {"sql_tbl.txt",      "sql_proc.txt",       "sql_data_city.txt",
                                           "sql_data_zip.txt", "sql_data_group.txt", "sql_data_member.txt",
                                           "sql_data_user.txt"};

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// A user of the sample data (sqlscript/sql_data_user.txt).
const std::string kUser = env("ZEL_E2E_USER", "user1");
const std::string kPassword = env("ZEL_E2E_PASSWORD", "pass1");
const std::string kGatewayMode = env("ZEL_GATEWAY", "cgi");

class SiteStack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<zt::TempHome>();
    // The cluster's server account sends the CSV files and its log records.
    zt::allowAccount(*home_, "database", zt::clusterServerAccount());
    cluster_ = std::make_unique<pgt::PrivateCluster>();
    std::string err = cluster_->start();
    ASSERT_EQ(err, "");
    for (const auto& s : kScripts) {
      std::string path = zt::sourceDir() + "/sqlscript/" + s;
      ASSERT_TRUE(zt::fileExists(path)) << path;
      ASSERT_EQ(cluster_->runScript(path, false), "") << s;
    }
    // procGetZipInf writes into the data folder, which the site serves.
    ASSERT_EQ(cluster_->runSql("INSERT INTO zel_setting (name, value) VALUES ('csv_folder', '" + home_->path("data") +
                                   "') ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value;",
                               false),
              "");
    auto login = cluster_->loginParams();
    std::string conInf = home_->path(zel::kConInfRelPath);
    ASSERT_EQ(zel::writeConInf(conInf.c_str(), login["dbname"], login["user"], login["password"], "02",
                               zel::conInfTimeSeed()),
              zel::kConInfWriteOk);

    // The servers and their database sessions find the private cluster.
    serverEnv_ = {
        {"PGHOST", login["host"]}, {"PGPORT", login["port"]}, {"ZEL_QUEUE_WAIT_MS", std::to_string(kQueueWaitMs)}};
    server_ = std::make_unique<zt::Child>(home_->path("svrbin/zelServer"), std::vector<std::string>{}, serverEnv_, "",
                                          home_->path("log/zelServer.stderr"));
    for (int port : {zel::kPortSystemLog, zel::kPortCsv, zel::kPortEscort, zel::kPortAplLog}) {
      ASSERT_TRUE(zt::waitForListener(port, 30000)) << "port " << port << "\n"
                                                    << zt::readFile(home_->path("log/zelServer.stderr"));
    }

    zt::RunResult prep = zt::runProgram(website(), {"prepare", zt::binDir()});
    ASSERT_EQ(prep.exitCode, 0) << prep.err;
    web_ = std::make_unique<zt::Child>(website(), std::vector<std::string>{"run"},
                                       std::map<std::string, std::string>{{"ZEL_WEB_PORT", std::to_string(kWebPort)}},
                                       "", home_->path("log/website.stderr"));
    ASSERT_TRUE(zt::waitForListener(kWebPort, 20000)) << zt::readFile(home_->path("log/website.stderr"));
  }

  static void TearDownTestSuite() {
    if (web_) {
      web_->signal(SIGTERM);
      web_->wait(10000);
    }
    if (server_) {
      // The stop control: zelServer stops its servers in order.
      server_->signal(SIGTERM);
      EXPECT_EQ(server_->wait(30000), 0);
    }
    web_.reset();
    server_.reset();
    cluster_.reset();
    home_.reset();
  }

  static std::string website() { return zt::sourceDir() + "/scripts/website.sh"; }

  // A page through lighttpd, the gateway, webApl and the request path, with
  // the cookie of a browser's session where one is given.
  static e2e::HttpAnswer post(const std::string& form, const std::string& cookie = "") {
    return e2e::httpPostForm(kWebPort, kGatewayUrl, form, cookie);
  }

  // Logs on; the session's token from the Set-Cookie header ("" if none).
  static std::string logon(e2e::HttpAnswer* answer = nullptr) {
    e2e::HttpAnswer a = post("userid=" + kUser + "&passwd=" + kPassword + "&nextcgi=userlogon");
    if (answer != nullptr) *answer = a;
    const std::string set = a.header("Set-Cookie");
    const std::string prefix = "zelsid=";
    if (set.compare(0, prefix.size(), prefix) != 0) return "";
    return set.substr(prefix.size(), set.find(';') - prefix.size());
  }
  static std::string cookie(const std::string& token) { return "zelsid=" + token; }

  // The body of a page is the page without its CGI header line.
  static std::string body(const std::string& utf8Page) {
    std::string p = zt::sjis(utf8Page);
    const std::string h1 = "Content-type: text/html \n\n";
    return p.compare(0, h1.size(), h1) == 0 ? p.substr(h1.size()) : p;
  }

  // The first value of a query, asked directly in the database.
  static std::string callProcedureRows(const std::string& sql) {
    pgt::Session s(*cluster_);
    return s.value(sql);
  }

  // Reply body of a sample procedure, asked directly in the database.
  static std::string callProcedure(const std::string& name, const std::string& request) {
    pgt::Session s(*cluster_);
    return s.value("CALL " + name + "($1, NULL, NULL)", {request});
  }

  static inline std::unique_ptr<zt::TempHome> home_;
  static inline std::unique_ptr<pgt::PrivateCluster> cluster_;
  static inline std::map<std::string, std::string> serverEnv_;
  static inline std::unique_ptr<zt::Child> server_;
  static inline std::unique_ptr<zt::Child> web_;
};

TEST_F(SiteStack, StaticFilesOfTheSite) {
  e2e::HttpAnswer a = e2e::httpGet(kWebPort, "/topMenu.html");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, zt::readFile(zt::sourceDir() + "/site/htdocs/topMenu.html"));
  EXPECT_EQ(a.header("Content-Type"), "text/html; charset=Shift_JIS");
  EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
  EXPECT_NE(a.header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  for (const char* f : {"/aplfunc.js", "/menuVonk.gif", "/sleepVonk.gif", "/welcomeVonk.gif"}) {
    a = e2e::httpGet(kWebPort, f);
    EXPECT_EQ(a.status, 200) << f;
    EXPECT_EQ(a.body, zt::readFile(zt::sourceDir() + "/site/htdocs" + f)) << f;
  }
  // Nothing of the CGI folder but its programs is served.
  EXPECT_EQ(e2e::httpGet(kWebPort, "/cgi-bin/zelCgiConf.txt").status, 403);
  // The first-page program leads back to the start page.
  a = e2e::httpPostForm(kWebPort, "/cgi-bin/zelFirstPage.cgi", "visitor=retry&B1=x");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.header("Location"), "/topMenu.html");
}

TEST_F(SiteStack, PagesThroughTheWholeChainAreByteExact) {
  e2e::HttpAnswer a;
  const std::string token = logon(&a);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, body(wt::menuPage("", kUser, false)));
  ASSERT_EQ(token.size(), 32u) << a.headers;
  EXPECT_EQ(a.header("Set-Cookie"), "zelsid=" + token + "; Path=/cgi-bin/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << "the gateway's pages carry the site's headers too";
  EXPECT_NE(a.header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  const std::string jar = cookie(token);

  a = post("userid=" + kUser + "&passwd=wrong&nextcgi=userlogon");
  EXPECT_EQ(a.body, body(wt::logonFailedPage("", kUser)));

  a = post("userid=" + kUser + "&nextcgi=menureturn");
  EXPECT_EQ(a.body, body(wt::menuPage("", kUser, true)));

  a = post("userid=" + kUser + "&nextcgi=zipinit");
  EXPECT_EQ(a.body, body(wt::zipCodePage("", kUser)));

  // A hostile user id is escaped on the page (the form carries it encoded).
  a = post("userid=%3Cb%3E&nextcgi=menureturn");
  EXPECT_EQ(a.body, body(wt::menuPage("", "&lt;b&gt;", true)));

  // The member list, rendered from what the procedure answers.
  a = post("userid=" + kUser + "&nextcgi=detailmember", jar);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Set-Cookie"), "");
  std::string list = callProcedure("procGetMemberList", token + "," + kUser);
  std::string options;
  size_t members = 0;
  for (const std::string& line : zt::splitLines(list)) {
    if (line.empty()) continue;
    size_t comma = line.find(',');
    std::string id = line.substr(0, comma);
    std::string name = comma == std::string::npos ? "" : line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
    options += "<OPTION value=\"" + id + "\">" + id + "\t" + name;
    ++members;
  }
  EXPECT_GT(members, 0u);
  EXPECT_EQ(a.body, body(wt::memberListPage("", kUser, options)));

  a = post("userid=" + kUser + "&nextcgi=userlogoff", jar);
  EXPECT_EQ(a.body, body(wt::loggedOffPage("", kUser)));
  EXPECT_EQ(a.header("Set-Cookie"), "zelsid=; Path=/cgi-bin/; Max-Age=0; HttpOnly; SameSite=Strict");
}

TEST_F(SiteStack, OnlyTheSessionsBrowserSeesTheMemberPages) {
  const std::string token = logon();
  ASSERT_EQ(token.size(), 32u);
  const std::string ended = body(wt::logonNotePage("", kUser, wt::kNoteSessionEnded));
  // Another browser (no cookie, or a made-up one) posting the user's id.
  for (const std::string& jar : {std::string(), cookie(std::string(32, '0')), cookie(token.substr(1) + "0")}) {
    e2e::HttpAnswer a = post("userid=" + kUser + "&nextcgi=detailmember", jar);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, ended) << jar;
    a = post("userid=" + kUser + "&nextcgi=zipdown", jar);
    EXPECT_EQ(a.body, ended) << jar;
    // A member's telephone and address need a session too.
    a = post("nextcgi=getmemberinf&userid=zzz&memberid=M0001", jar);
    EXPECT_EQ(a.body, body(wt::logonNotePage("", "zzz", wt::kNoteSessionEnded))) << jar;
  }
  // The session's own browser is served, but not under another user's id.
  EXPECT_NE(post("userid=" + kUser + "&nextcgi=detailmember", cookie(token)).body.find("memberlist"),
            std::string::npos);
  EXPECT_EQ(post("userid=user2&nextcgi=detailmember", cookie(token)).body,
            body(wt::logonNotePage("", "user2", wt::kNoteSessionEnded)));

  // Logoff ends the session: the same cookie is refused afterwards.
  EXPECT_EQ(post("userid=" + kUser + "&nextcgi=userlogoff", cookie(token)).body, body(wt::loggedOffPage("", kUser)));
  EXPECT_EQ(post("userid=" + kUser + "&nextcgi=detailmember", cookie(token)).body, ended);
  EXPECT_EQ(post("userid=" + kUser + "&nextcgi=userlogoff", cookie(token)).body, ended);

  // An expired session: 30 minutes after its last use.
  const std::string late = logon();
  ASSERT_EQ(late.size(), 32u);
  ASSERT_NE(late, token) << "every logon draws a token of its own";
  ASSERT_EQ(cluster_->runSql("UPDATE zel_session SET last_used = clock_timestamp() - interval '31 minutes' "
                             "WHERE token_hash = sha256(convert_to('" +
                                 late + "', 'UTF8'));",
                             false),
            "");
  e2e::HttpAnswer a = post("userid=" + kUser + "&nextcgi=detailmember", cookie(late));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, ended);

  // A user id the site refuses: the logon page says what to correct.
  EXPECT_EQ(post("userid=abcdef&passwd=x&nextcgi=userlogon").body,
            body(wt::logonNotePage("", "", wt::kNoteUserIdTooLong)));
  EXPECT_EQ(post("userid=a%2Cb&passwd=x&nextcgi=userlogon").body,
            body(wt::logonNotePage("", "", wt::kNoteUserIdComma)));

  // The tokens are the browsers' secrets: only their hashes are stored,
  // and they reach no log.
  EXPECT_EQ(callProcedureRows("SELECT count(*) FROM zel_session WHERE token_hash = decode('" + late +
                              "', 'hex') "
                              "OR encode(token_hash, 'hex') = '" +
                              late + "'"),
            "0");
  for (const char* f : {"log/aplLog.txt", "log/zelLog.txt", "log/lighttpd-error.log"}) {
    std::string text = zt::readFile(home_->path(f));
    EXPECT_EQ(text.find(token), std::string::npos) << f;
    EXPECT_EQ(text.find(late), std::string::npos) << f;
  }
  // The failed logon names the user id and the client's address, never the password.
  post("userid=" + kUser + "&passwd=Wr0ngPw&nextcgi=userlogon");
  const std::string failed = zt::formatText(zel::logtext::webapl::kLogonNG, kUser.c_str(), "127.0.0.1");
  EXPECT_TRUE(zt::waitUntil(
      [&] { return zt::readFile(home_->path("log/aplLog.txt")).find(failed) != std::string::npos; }, 10000));
  EXPECT_EQ(zt::readFile(home_->path("log/aplLog.txt")).find("Wr0ngPw"), std::string::npos);
}

// Requests the workers have run (served and failed), from the dispatcher's
// status file once it has settled (it is rewritten at most every 100 ms).
uint64_t workerCalls(const zt::TempHome& home) {
  plat::sleepMs(400);
  zel::WorkerStatusFile f;
  if (zel::readWorkerStatus(home.root().c_str(), &f) != zel::kWorkerStatusOk) return UINT64_MAX;
  uint64_t n = 0;
  for (int i = 0; i < f.count; ++i) n += f.workers[i].served + f.workers[i].failed;
  return n;
}

// A form item that is no Shift_JIS text is refused by the gateway before
// any application function runs: a page of its own at once, no database
// call. A text that is Shift_JIS but that the database cannot convert is
// refused there, once: the gateway does not call again.
TEST_F(SiteStack, InputThatIsNoShiftJisCostsNoDatabaseCall) {
  const std::string token = logon();
  ASSERT_EQ(token.size(), 32u);
  const std::vector<std::string> forms = {
      "nextcgi=getmemberinf&userid=" + kUser + "&memberid=M00%82",
      "userid=u%FF&passwd=x&nextcgi=userlogon",
      "userid=%82&passwd=x&nextcgi=userlogon",
  };
  const uint64_t before = workerCalls(*home_);
  for (const std::string& form : forms) {
    const int64_t start = plat::monotonicMs();
    e2e::HttpAnswer a = post(form, cookie(token));
    EXPECT_LT(plat::monotonicMs() - start, 1000) << form;
    EXPECT_EQ(a.status, 400) << form;
    EXPECT_EQ(a.header("Content-Type"), "text/html; charset=Shift_JIS") << form;
    EXPECT_NE(a.body.find(zt::sjis("に、文字として読めないデータがあります。")), std::string::npos) << form;
  }
  EXPECT_NE(post(forms[0], cookie(token)).body.find(zt::sjis("入力項目「memberid」(3番目)")), std::string::npos);
  EXPECT_EQ(workerCalls(*home_), before) << "no database call";

  // 0x85 0x40 is Shift_JIS by its bytes but no character: the database
  // refuses the call, which is not repeated.
  const int64_t start = plat::monotonicMs();
  e2e::HttpAnswer a = post("nextcgi=getmemberinf&userid=" + kUser + "&memberid=%85%40", cookie(token));
  EXPECT_LT(plat::monotonicMs() - start, 1000);
  const std::string waitingRoom = expectedWaitingRoom();
  EXPECT_EQ(a.body, waitingRoom.substr(waitingRoom.find("\n\n") + 2));
  EXPECT_EQ(workerCalls(*home_), before + 1) << "one database call";
}

// Failed logons lock the user id, and from one address over all user ids
// the address; the lock refuses the right password with a page that says
// so, is logged, and ends; a success clears the counts. Short settings for
// the test, removed afterwards.
TEST_F(SiteStack, FailedLogonsLockTheUserIdAndTheAddressForAWhile) {
  auto settings = [](const std::string& values) {
    return cluster_->runSql(
        "DELETE FROM zel_setting WHERE name LIKE 'logon%'; " + values + " DELETE FROM zel_logon_guard;", false);
  };
  ASSERT_EQ(settings("INSERT INTO zel_setting (name, value) VALUES ('logon_user_failures', '3'), "
                     "('logon_address_failures', '6'), ('logon_lock_seconds', '2');"),
            "");
  auto tryLogon = [](const std::string& user, const std::string& password) {
    return post("userid=" + user + "&passwd=" + password + "&nextcgi=userlogon");
  };
  const std::string refused = body(wt::logonFailedPage("", "user2"));
  const std::string locked = body(wt::logonLockedPage("", "user2", "2"));

  // Two failures, a success: the count starts again.
  EXPECT_EQ(tryLogon("user2", "bad").body, refused);
  EXPECT_EQ(tryLogon("user2", "bad").body, refused);
  EXPECT_NE(tryLogon("user2", "pass2").header("Set-Cookie"), "");
  EXPECT_EQ(tryLogon("user2", "bad").body, refused);
  EXPECT_EQ(tryLogon("user2", "bad").body, refused);
  // The third failure in a row locks: the right password is refused too.
  EXPECT_EQ(tryLogon("user2", "bad").body, locked);
  e2e::HttpAnswer a = tryLogon("user2", "pass2");
  EXPECT_EQ(a.header("Set-Cookie"), "");
  EXPECT_NE(a.body.find(zt::sjis("秒後にもう一度ログオンしてください。")), std::string::npos);
  const std::string lockLine = zt::formatText(zel::logtext::webapl::kLogonLocked, "user2", "127.0.0.1", 2);
  EXPECT_TRUE(zt::waitUntil(
      [&] { return zt::readFile(home_->path("log/aplLog.txt")).find(lockLine) != std::string::npos; }, 10000));
  // When it ends, the right password works at once.
  plat::sleepMs(2100);
  EXPECT_NE(tryLogon("user2", "pass2").header("Set-Cookie"), "");

  // The address: six failures over six user ids lock it for every user id.
  for (const char* user : {"n1", "n2", "n3", "n4", "n5"})
    EXPECT_NE(tryLogon(user, "bad").body.find("ID["), std::string::npos);
  EXPECT_NE(tryLogon("n6", "bad").body.find(zt::sjis("ログオンを一時停止しています。")), std::string::npos);
  EXPECT_NE(tryLogon("user3", "pass3").body.find(zt::sjis("ログオンを一時停止しています。")), std::string::npos);
  plat::sleepMs(2100);
  EXPECT_NE(tryLogon("user3", "pass3").header("Set-Cookie"), "");
  EXPECT_EQ(callProcedureRows("SELECT count(*) FROM zel_logon_guard WHERE kind = 'A' OR key LIKE 'user%'"), "0")
      << "a success clears the counts of its user id and its address";
  EXPECT_EQ(settings(""), "");
}

// Logon and logoff from a page of another site are refused and logged; the
// site's own pages and programs without Origin or Referer are served.
TEST_F(SiteStack, CrossSiteLogonAndLogoffAreRefused) {
  auto postFrom = [](const std::string& headerLine, const std::string& form, const std::string& jar = "") {
    return e2e::httpExchange(kWebPort, "POST " + std::string(kGatewayUrl) + " HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n" +
                                           headerLine + (jar.empty() ? "" : "Cookie: " + jar + "\r\n") +
                                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                           std::to_string(form.size()) + "\r\n\r\n" + form);
  };
  const std::string logonForm = "userid=" + kUser + "&passwd=" + kPassword + "&nextcgi=userlogon";
  e2e::HttpAnswer a = postFrom("Origin: http://evil.example\r\n", logonForm);
  EXPECT_EQ(a.header("Set-Cookie"), "");
  EXPECT_EQ(a.body, body(wt::crossSitePage("", kUser, true)));
  a = postFrom("Referer: http://evil.example/page.html\r\n", logonForm);
  EXPECT_EQ(a.body, body(wt::crossSitePage("", kUser, true)));
  a = postFrom("Origin: http://127.0.0.1:8080\r\n", logonForm);
  const std::string set = a.header("Set-Cookie");
  ASSERT_EQ(set.compare(0, 7, "zelsid="), 0) << a.body;
  const std::string jar = set.substr(0, set.find(';'));
  a = postFrom("Origin: http://evil.example\r\n", "userid=" + kUser + "&nextcgi=userlogoff", jar);
  EXPECT_EQ(a.body, body(wt::crossSitePage("", kUser, false)));
  a = postFrom("Referer: http://127.0.0.1:8080/topMenu.html\r\n", "userid=" + kUser + "&nextcgi=userlogoff", jar);
  EXPECT_EQ(a.body, body(wt::loggedOffPage("", kUser)));
  const std::string line =
      zt::formatText(zel::logtext::webapl::kCrossSiteNG, "Origin", "http://evil.example", "127.0.0.1");
  EXPECT_TRUE(zt::waitUntil([&] { return zt::readFile(home_->path("log/aplLog.txt")).find(line) != std::string::npos; },
                            10000));
}

// The browser draws Japanese with a font that has the glyphs (deps.sh
// installs one): the font fontconfig picks for Japanese covers "ja", so the
// screenshots show characters, not boxes.
TEST(BrowserFont, JapaneseFontIsFound) {
  zt::RunResult r = zt::runProgram("/usr/bin/fc-match", {"-f", "%{family}|%{lang}", ":lang=ja"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string langs = "|" + r.out + "|";
  EXPECT_NE(langs.find("|ja|"), std::string::npos) << "fontconfig's font for Japanese: " << r.out.substr(0, 60);
}

TEST_F(SiteStack, BrowserWalksTheSite) {
  std::string out = zt::buildDir() + "/e2e/out" + (kGatewayMode == "cgi" ? "" : "-" + kGatewayMode);
  fs::remove_all(out);
  zt::Child node(ZEL_NODE_PROGRAM, {zt::buildDir() + "/e2e/site_walk.mjs"},
                 {{"ZEL_E2E_URL", "http://127.0.0.1:" + std::to_string(kWebPort)},
                  {"ZEL_E2E_USER", kUser},
                  {"ZEL_E2E_PASSWORD", kPassword},
                  {"ZEL_E2E_OUT", out}});
  ASSERT_EQ(node.wait(zt::scaled(300000)), 0) << "site_walk.mjs failed; screenshots in " << out;

  // The file the browser saved is the one zelGetCsvFile wrote.
  std::vector<fs::path> saved;
  for (const auto& e : fs::directory_iterator(out + "/download")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  std::string written = home_->path("data/" + saved[0].filename().string());
  ASSERT_TRUE(zt::fileExists(written)) << written;
  EXPECT_EQ(zt::readFile(saved[0].string()), zt::readFile(written));

  // Every application function ran and logged its START and STOP lines.
  std::string aplLog = zt::utf8(zt::readFile(home_->path("log/aplLog.txt")));
  for (const char* fn :
       {"userLogon", "memberDetail", "getMemberInf", "returnMenu", "getZipCode", "getZipFile", "userLogoff"}) {
    std::string name = fn;
    name.resize(zel::kLogNameWidth, ' ');
    EXPECT_NE(aplLog.find(":" + name + ":" + zel::logtext::webapl::kStart), std::string::npos) << fn;
    EXPECT_NE(aplLog.find(":" + name + ":" + zel::logtext::webapl::kStop), std::string::npos) << fn;
  }
}

// A stranger (nobody) holds 2000 connections to the site, each sending a
// request a byte every 2 s: the web server keeps room for everybody else,
// so another user's logon page stays quick.
TEST_F(SiteStack, SlowConnectionsOfAStrangerDoNotHoldTheSite) {
  constexpr int kSlow = 2000;
  constexpr int kTrickleRounds = 5;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t stranger = ::fork();
  if (stranger == 0) {
    ::close(ready[0]);
    // Plain system calls only (a child of a threaded process): no allocation.
    static int fds[kSlow];
    int open = 0;
    const rlimit room{kSlow + 64, kSlow + 64};
    char ok = ::setrlimit(RLIMIT_NOFILE, &room) == 0 && zt::becomeStranger() ? 'y' : 'n';
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kWebPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char start[] = "GET /topMenu.html HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < kSlow && ok == 'y'; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::send(fd, start, sizeof start - 1, MSG_NOSIGNAL) < 0) {
        ok = 'n';
        break;
      }
      fds[open++] = fd;
    }
    (void)!::write(ready[1], &ok, 1);
    for (int round = 0; round < kTrickleRounds; ++round) {
      ::sleep(2);
      for (int i = 0; i < open; ++i) (void)::send(fds[i], "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 'n';
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, 'y') << "the stranger could not open its connections";
  const int64_t before = plat::monotonicMs();
  e2e::HttpAnswer a = e2e::httpGet(kWebPort, "/topMenu.html");
  const int64_t tookMs = plat::monotonicMs() - before;
  e2e::HttpAnswer page = post("userid=" + kUser + "&passwd=" + kPassword + "&nextcgi=userlogon");
  const int64_t pageMs = plat::monotonicMs() - before - tookMs;
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);
  EXPECT_EQ(a.status, 200);
  EXPECT_LT(tookMs, 1000);
  EXPECT_EQ(page.status, 200);
  EXPECT_LT(pageMs, 1000);
}

// A stranger (nobody) holding the system's own ports while users browse:
// pages through lighttpd stay under a second, the postal-code file is still
// written, and every application-log record of the pages arrives.
struct StrangerLoad {
  const char* what;
  int port;
  int connections;
  const char* command;  // a header sent at once (none: idle), "" for none
  long announced;       // its length field: a payload that never comes
  int everySeconds;     // sent again this often (0: once)
};

class SiteUnderStrangerLoad : public SiteStack, public ::testing::WithParamInterface<StrangerLoad> {};

void PrintTo(const StrangerLoad& load, std::ostream* os) { *os << load.what; }

// The stranger's side: forked, dropped to nobody, plain system calls only.
[[noreturn]] void holdPorts(const StrangerLoad& load, const char (&header)[zel::kHeaderSize], int readyFd) {
  static int fds[4096];
  const rlimit room{static_cast<rlim_t>(load.connections) + 64, static_cast<rlim_t>(load.connections) + 64};
  char ok = ::setrlimit(RLIMIT_NOFILE, &room) == 0 && zt::becomeStranger() ? 'y' : 'n';
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(load.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int open = 0;
  for (int i = 0; i < load.connections && ok == 'y'; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ok = 'n';
      break;
    }
    // Refused ones are closed by the server; the stranger keeps trying.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && *load.command != '\0')
      (void)::send(fd, header, sizeof header, MSG_NOSIGNAL | MSG_DONTWAIT);
    fds[open++] = fd;
  }
  (void)!::write(readyFd, &ok, 1);
  for (;;) {
    ::sleep(load.everySeconds > 0 ? static_cast<unsigned>(load.everySeconds) : 60);
    if (load.everySeconds == 0) continue;
    for (int i = 0; i < open; ++i) (void)::send(fds[i], header, sizeof header, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

TEST_P(SiteUnderStrangerLoad, PagesStayFastAndLoseNoRecord) {
  const StrangerLoad& load = GetParam();
  const std::string jar = cookie(logon());
  ASSERT_NE(jar, "zelsid=");
  char header[zel::kHeaderSize];
  zel::formatHeader(header, load.command, load.announced, 0);
  auto stops = [&](const char* fn) {
    std::string name = fn;
    name.resize(zel::kLogNameWidth, ' ');
    const std::string log = zt::utf8(zt::readFile(home_->path("log/aplLog.txt")));
    const std::string line = ":" + name + ":" + zel::logtext::webapl::kStop;
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  const size_t listsBefore = stops("memberDetail");
  const size_t filesBefore = stops("getZipFile");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t stranger = ::fork();
  if (stranger == 0) {
    ::close(ready[0]);
    holdPorts(load, header, ready[1]);
  }
  ::close(ready[1]);
  char ok = 'n';
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, 'y') << "the stranger could not open its connections";
  // Trickling strangers have sent their header again at least once.
  if (load.everySeconds > 0) ::sleep(static_cast<unsigned>(load.everySeconds) + 1);

  const int64_t t0 = plat::monotonicMs();
  e2e::HttpAnswer list = post("userid=" + kUser + "&nextcgi=detailmember", jar);
  const int64_t t1 = plat::monotonicMs();
  e2e::HttpAnswer file = post("userid=" + kUser + "&nextcgi=zipdown", jar);
  const int64_t t2 = plat::monotonicMs();
  const bool recordsIn = zt::waitUntil(
      [&] { return stops("memberDetail") == listsBefore + 1 && stops("getZipFile") == filesBefore + 1; }, 5000);
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);

  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("<OPTION value="), std::string::npos) << "the member list";
  EXPECT_LT(t1 - t0, 1000) << "member page";
  EXPECT_EQ(file.status, 200);
  EXPECT_NE(file.body.find(".csv"), std::string::npos) << "the postal-code file was written";
  EXPECT_LT(t2 - t1, 1000) << "postal-code page";
  EXPECT_TRUE(recordsIn) << "every page's application-log records";
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, SiteUnderStrangerLoad,
    ::testing::Values(StrangerLoad{"escort: unknown command, payload never sent", zel::kPortEscort, 1000, "XXXXXXXX",
                                   10000, 0},
                      StrangerLoad{"csv receiver: unknown header every 3 s", zel::kPortCsv, 40, "XXXXXXXX", 0, 3},
                      StrangerLoad{"application log: idle", zel::kPortAplLog, 2000, "", 0, 0}),
    [](const ::testing::TestParamInfo<StrangerLoad>& param) { return std::to_string(param.index); });

// The member list's procedure waits on this lock while it is held: every
// worker that takes a member page is held with it.
class MemberTableLock {
 public:
  explicit MemberTableLock(const pgt::PrivateCluster& cluster) : session_(cluster) {
    ok_ = session_.exec("BEGIN") == "" && session_.exec("LOCK TABLE zel_member IN ACCESS EXCLUSIVE MODE") == "";
  }
  ~MemberTableLock() { release(); }
  bool ok() const { return ok_; }
  void release() {
    if (ok_) (void)session_.exec("ROLLBACK");
    ok_ = false;
  }

 private:
  pgt::Session session_;
  bool ok_ = false;
};

// The member list calls in the database (waiting on the lock, or running).
std::string memberListCalls() {
  return "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query ILIKE '%procGetMemberList%' AND "
         "query NOT LIKE '%pg_stat_activity%'";
}

// Both workers held by member pages (the web server's, in the database)
// and more pages than the FastCGI processes besides: each of those gets
// 503 with Retry-After and the waiting-room page within the escort's wait
// plus a second, none waits for a free gateway.
TEST_F(SiteStack, BusyPagesAnswer503WithinTheWait) {
  constexpr int kHeldPages = 2;  // the workers of the connection file
  constexpr int kBusyPages = 10;
  const std::string jar = cookie(logon());
  const std::string form = "userid=" + kUser + "&nextcgi=detailmember";
  MemberTableLock lock(*cluster_);
  ASSERT_TRUE(lock.ok());
  std::vector<std::future<e2e::HttpAnswer>> held;
  for (int i = 0; i < kHeldPages; ++i) held.push_back(std::async(std::launch::async, [&] { return post(form, jar); }));
  ASSERT_TRUE(zt::waitUntil([] { return callProcedureRows(memberListCalls()) == std::to_string(kHeldPages); }, 20000));

  struct Timed {
    e2e::HttpAnswer answer;
    int64_t ms;
  };
  std::vector<std::future<Timed>> busy;
  for (int i = 0; i < kBusyPages; ++i) {
    busy.push_back(std::async(std::launch::async, [&] {
      const int64_t start = plat::monotonicMs();
      e2e::HttpAnswer a = post(form, jar);
      return Timed{a, plat::monotonicMs() - start};
    }));
  }
  const std::string room = expectedWaitingRoom().substr(std::string("Content-type: text/html \n\n").size());
  for (auto& f : busy) {
    Timed t = f.get();
    EXPECT_EQ(t.answer.status, 503) << t.answer.headers;
    EXPECT_EQ(t.answer.header("Retry-After"), std::to_string(kBusyRetryAfterS));
    EXPECT_EQ(t.answer.body, room);
    EXPECT_LT(t.ms, kQueueWaitMs + 1000);
  }
  lock.release();
  for (auto& f : held) EXPECT_NE(f.get().body.find("memberlist"), std::string::npos);
}

// A browser that leaves while its member page waits in the database (it
// closes its connection, as curl -m does): the call is cancelled there
// within a second.
TEST_F(SiteStack, DepartedBrowsersCallIsCancelled) {
  const std::string jar = cookie(logon());
  MemberTableLock lock(*cluster_);
  ASSERT_TRUE(lock.ok());
  int fd = zt::connectPort(kWebPort);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(zt::sendBytes(fd, e2e::postFormRequest(kGatewayUrl, "userid=" + kUser + "&nextcgi=detailmember", jar)));
  ASSERT_TRUE(zt::waitUntil([] { return callProcedureRows(memberListCalls()) == "1"; }, 20000));
  ::close(fd);
  const int64_t left = plat::monotonicMs();
  EXPECT_TRUE(zt::waitUntil([] { return callProcedureRows(memberListCalls()) == "0"; }, 5000));
  EXPECT_LT(plat::monotonicMs() - left, 1000);
  lock.release();
  // The workers serve at once.
  EXPECT_NE(post("userid=" + kUser + "&nextcgi=detailmember", jar).body.find("memberlist"), std::string::npos);
}

TEST_F(SiteStack, SiteRunsTheGatewayModeAsked) {
  std::string conf = zt::readFile(home_->path("run/lighttpd.conf"));
  EXPECT_EQ(conf.find("fastcgi.server") != std::string::npos, kGatewayMode == "fastcgi") << kGatewayMode;
}

// Runs last: the CGI programs' standard error lands in lighttpd-cgi.log (a
// FastCGI program's in lighttpd-error.log).
TEST_F(SiteStack, CgiProgramsRanCleanly) {
  EXPECT_TRUE(zt::fileExists(home_->path("log/lighttpd-cgi.log")));
  for (const char* f : {"log/lighttpd-cgi.log", "log/lighttpd-error.log", "log/website.stderr"}) {
    std::string text = zt::readFile(home_->path(f));
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << f << ":\n" << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << f << ":\n" << text;
  }
}

}  // namespace
