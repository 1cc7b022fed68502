// The gateway under lighttpd in both of the site's modes (scripts/website.sh
// with ZEL_GATEWAY=cgi and =fastcgi), in this test's own network namespace:
// the same requests to the same stand-in application library (gwTestApl.so,
// written for CGI) must give the same answers byte for byte, the same log
// records, and nothing of one request may reach the next. A crash is where
// the modes differ: CGI leaves lighttpd nothing to send, FastCGI answers with
// the waiting-room page.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../e2e/http_client.h"
#include "apl_log.h"
#include "expected_waiting_room.h"
#include "plat_proccheck.h"
#include "test_listen.h"
#include "test_run.h"
#include "test_support.h"
#include "zel_logtext.h"

namespace {

namespace logtext = zel::logtext;

constexpr int kWebPort = 8080;
constexpr char kGateway[] = "/cgi-bin/zelCgiScript.cgi";

const char kTable[] =
    "show,showItems,./gwTestApl.so\n"
    "env,showEnvironment,./gwTestApl.so\n"
    "large,largePage,./gwTestApl.so\n"
    "exit,exitAfterPage,./gwTestApl.so\n"
    "crash,crashHalfway,./gwTestApl.so\n"
    "count,countCalls,./gwTestApl.so\n"
    "failNoCode,failNoCode,./gwTestApl.so\n"
    "busy,busyBackEnd,./gwTestApl.so\n"

    "noLib,showItems,./noSuchLibrary.so\n";

std::string get(const std::string& query, const std::string& headers = "") {
  return "GET " + std::string(kGateway) + "?" + query + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::string post(const std::string& body) {
  return "POST " + std::string(kGateway) +
         " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What the browser gets, without what differs by time (Date).
struct Answer {
  int status = 0;
  std::string contentType;
  std::string body;
  bool operator==(const Answer& o) const {
    return status == o.status && contentType == o.contentType && body == o.body;
  }
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << a.status << " [" << a.contentType << "] " << a.body.size() << " bytes: " << a.body.substr(0, 200);
}

using Records = std::vector<std::pair<std::string, std::string>>;

// The waiting-room page as the browser gets it: lighttpd took the header.
std::string waitingRoomBody() {
  const std::string page = expectedWaitingRoom();
  return page.substr(page.find("\n\n") + 2);
}

class GatewayModes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.ok());
    std::filesystem::create_symlink(zt::buildDir() + "/helpers/gwTestApl.so", cgi_ + "/gwTestApl.so");
    ASSERT_TRUE(zt::writeFile(cgi_ + "/zelCgiConf.txt", kTable));
    zt::RunResult prep = zt::runProgram(website(), {"prepare", zt::binDir()});
    ASSERT_EQ(prep.exitCode, 0) << prep.err;
    server_ = std::make_unique<zt::Child>(zt::buildDir() + "/helpers/zelServer", std::vector<std::string>{});
    ASSERT_TRUE(zt::waitUntil([] { return plat::serverProcessRunning(); }, 5000));
  }

  void TearDown() override { stopSite(); }

  static std::string website() { return zt::sourceDir() + "/scripts/website.sh"; }

  // One FastCGI process, so consecutive requests meet the same process.
  void startSite(const std::string& mode, const std::string& requestsPerProcess = "1000") {
    stopSite();
    site_ = std::make_unique<zt::Child>(
        website(), std::vector<std::string>{"run"},
        std::map<std::string, std::string>{
            {"ZEL_GATEWAY", mode}, {"ZEL_FCGI_PROCS", "1"}, {"ZEL_FCGI_REQUESTS", requestsPerProcess}},
        "", home_.path("log/website.stderr"));
    ASSERT_TRUE(zt::waitForListener(kWebPort, zt::scaled(20000))) << zt::readFile(home_.path("log/website.stderr"));
  }

  // lighttpd starts its FastCGI processes with itself; each forks its
  // request process before it takes a request.
  void expectGatewayProcesses(int n) {
    EXPECT_TRUE(zt::waitUntil([&] { return gatewayProcesses() == n; }, zt::scaled(10000))) << gatewayProcesses();
  }

  // lighttpd ends its FastCGI processes, and they their request processes.
  void stopSite() {
    if (!site_) return;
    site_->signal(SIGTERM);
    EXPECT_NE(site_->wait(zt::scaled(20000)), -1) << zt::readFile(home_.path("log/lighttpd-error.log"));
    site_.reset();
    ASSERT_TRUE(zt::waitUntil([] { return !zt::listening(kWebPort); }, zt::scaled(10000)));
    EXPECT_TRUE(zt::waitUntil([this] { return gatewayProcesses() == 0; }, zt::scaled(10000)));
  }

  // Processes started as this test's zelCgiScript.fcgi (lighttpd runs it by
  // its path in this test's CGI folder; request processes are its forks).
  int gatewayProcesses() const {
    const std::string program = cgi_ + "/zelCgiScript.fcgi";
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::string cmdline = zt::readFile(e.path().string() + "/cmdline");
      if (cmdline.compare(0, program.size() + 1, program + '\0') == 0) ++n;
    }
    return n;
  }

  static Answer ask(const std::string& request) {
    e2e::HttpAnswer a = e2e::httpExchange(kWebPort, request);
    return {a.status, a.header("Content-Type"), a.body};
  }

  Records records() {
    Records out;
    for (const zt::LogEntry& e : log_.take()) out.emplace_back(e.name, e.message);
    return out;
  }

  // Requests whose answers and records must not depend on the mode.
  std::vector<Answer> askTheSameOfBoth(Records& logged) {
    const std::vector<std::string> requests = {
        get("nextcgi=show&x=a+b%41&y=%3D&empty"),
        post("nextcgi=show&a=1&b=%82%a0"),
        get("nextcgi=env&a=1", "X-Zel-Test: first\r\n"),
        // The first request set a variable and left for "/": neither shows.
        get("nextcgi=env&b=2"),
        get("nextcgi=large"),
        get("nextcgi=exit&a=1"),
        get("nextcgi=exit&a=1&b=2"),
        get("nextcgi=show&after=exit"),
        get("nextcgi=failNoCode"),
        get("nextcgi=noLib"),
        get("nextcgi=nothing"),
        get("x=%4"),
        post("nextcgi=show&big=" + std::string(300000, 'b')),
        post("nextcgi=show&fits=" + std::string(200, 'f')),
        get("nextcgi=busy"),
        post("nextcgi=show&userid=u%82"),
    };
    std::vector<Answer> answers;
    for (const std::string& r : requests) answers.push_back(ask(r));
    logged = records();
    return answers;
  }

  zt::TempHome home_;
  zt::AplLog log_{home_};
  std::string cgi_ = home_.path("cgibin");
  std::unique_ptr<zt::Child> server_;
  std::unique_ptr<zt::Child> site_;
};

TEST_F(GatewayModes, SameAnswersAndRecordsInBothModes) {
  startSite("cgi");
  Records cgiLogged;
  std::vector<Answer> cgi = askTheSameOfBoth(cgiLogged);
  startSite("fastcgi");
  Records fcgiLogged;
  std::vector<Answer> fcgi = askTheSameOfBoth(fcgiLogged);

  ASSERT_EQ(cgi.size(), fcgi.size());
  for (size_t i = 0; i < cgi.size(); ++i) EXPECT_EQ(fcgi[i], cgi[i]) << "request " << i;

  // What the answers are, so "the same" is not the same failure twice.
  EXPECT_EQ(cgi[0].status, 200);
  EXPECT_EQ(cgi[0].body, "count=4\nnextcgi\tshow\nx\ta bA\ny\t\nempty\t\nsearchItem=show\ncutString=0 show\n");
  EXPECT_EQ(cgi[1].body, "count=3\nnextcgi\tshow\na\t1\nb\t\x82\xa0\nsearchItem=show\ncutString=0 show\n");
  const std::string cgiDir = std::filesystem::canonical(cgi_).string();
  EXPECT_EQ(cgi[2].body,
            "QUERY_STRING=nextcgi=env&a=1\nREQUEST_METHOD=GET\nHTTP_X_ZEL_TEST=first\n"
            "GWTEST_LEFT_BEHIND=(unset)\ncwd=" +
                cgiDir + "\nstdin at end=1\n");
  EXPECT_EQ(cgi[3].body,
            "QUERY_STRING=nextcgi=env&b=2\nREQUEST_METHOD=GET\nHTTP_X_ZEL_TEST=(unset)\n"
            "GWTEST_LEFT_BEHIND=(unset)\ncwd=" +
                cgiDir + "\nstdin at end=1\n");
  EXPECT_GT(cgi[4].body.size(), 65536u);
  EXPECT_EQ(cgi[4].body.substr(0, 4), "000 ");
  EXPECT_EQ(cgi[5].body, "exit after the page, 2 items\n");
  EXPECT_EQ(cgi[6].body, "exit after the page, 3 items\n");
  EXPECT_EQ(cgi[7].status, 200);
  for (size_t i : {8u, 9u}) {
    EXPECT_EQ(cgi[i].status, 200);
    EXPECT_EQ(cgi[i].body, waitingRoomBody()) << "request " << i;
  }
  for (size_t i : {10u, 11u, 12u}) EXPECT_EQ(cgi[i].status, 500) << "request " << i;
  EXPECT_EQ(cgi[13].status, 200);
  EXPECT_EQ(cgi[14].status, 503) << "busy: no retries, the waiting-room page";
  EXPECT_EQ(cgi[14].body, waitingRoomBody());
  EXPECT_EQ(cgi[15].status, 400) << "no Shift_JIS: refused at decoding";
  EXPECT_EQ(cgi[15].contentType, "text/html; charset=Shift_JIS");

  for (const char* mode : {"cgi", "fastcgi"}) {
    startSite(mode);
    e2e::HttpAnswer busy = e2e::httpExchange(kWebPort, get("nextcgi=busy"));
    EXPECT_EQ(busy.status, 503) << mode;
    EXPECT_EQ(busy.header("Retry-After"), "5") << mode;
  }

  // The same records, apart from the FastCGI side's note of each exit.
  Records exits;
  Records rest;
  for (auto& r : fcgiLogged)
    (r.second.rfind(zt::fixedStart(logtext::kRequestProcessEnded), 0) == 0 ? exits : rest).push_back(r);
  EXPECT_EQ(rest, cgiLogged);
  EXPECT_EQ(exits, (Records{{"zelCgiScript", zt::formatText(logtext::kRequestProcessEnded, 0)},
                            {"zelCgiScript", zt::formatText(logtext::kRequestProcessEnded, 0)}}));
  EXPECT_FALSE(cgiLogged.empty());
}

// A crash: under CGI lighttpd has no page to send; under FastCGI the request
// gets the waiting-room page, and only the request process ends.
TEST_F(GatewayModes, CrashGetsTheWaitingRoomPageUnderFastCgi) {
  startSite("cgi");
  EXPECT_EQ(ask(get("nextcgi=crash")).status, 500);
  EXPECT_EQ(records(), Records{});

  startSite("fastcgi");
  EXPECT_EQ(ask(get("nextcgi=count")).body, "call 1\n");
  Answer crashed = ask(get("nextcgi=crash"));
  EXPECT_EQ(crashed.status, 200);
  EXPECT_EQ(crashed.body, waitingRoomBody());
  EXPECT_EQ(records(), (Records{{"zelCgiScript", zt::formatText(logtext::kRequestProcessSignal, SIGABRT)}}));
  // A new request process, with the library loaded afresh.
  EXPECT_EQ(ask(get("nextcgi=count")).body, "call 1\n");
  EXPECT_EQ(ask(get("nextcgi=count")).body, "call 2\n");
}

// A request process killed while it waits for work: the next request is
// served by a new one, as if nothing had happened.
TEST_F(GatewayModes, RequestProcessKilledWhileIdle) {
  startSite("fastcgi");
  EXPECT_EQ(ask(get("nextcgi=count")).body, "call 1\n");
  expectGatewayProcesses(2);
  const std::string program = cgi_ + "/zelCgiScript.fcgi";
  std::vector<int> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string cmdline = zt::readFile(e.path().string() + "/cmdline");
    if (cmdline.compare(0, program.size() + 1, program + '\0') == 0) pids.push_back(std::stoi(e.path().filename()));
  }
  ASSERT_EQ(pids.size(), 2u);
  // The request process is the one whose parent is the other.
  auto parentOf = [](int pid) {
    std::string stat = zt::readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos ? -1 : std::atoi(stat.c_str() + close + 4);
  };
  int child = parentOf(pids[0]) == pids[1] ? pids[0] : pids[1];
  ASSERT_EQ(parentOf(child), child == pids[0] ? pids[1] : pids[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  expectGatewayProcesses(1);
  // Idle means its end is complete: its memory goes (and the count above
  // drops) before its descriptors are closed, and until then the channel
  // still takes the next request.
  const std::string stat = "/proc/" + std::to_string(child) + "/stat";
  EXPECT_TRUE(zt::waitUntil(
      [&] {
        const std::string st = zt::readFile(stat);
        const size_t close = st.rfind(')');
        return close == std::string::npos || st.compare(close + 2, 1, "Z") == 0;
      },
      zt::scaled(10000)));
  EXPECT_EQ(ask(get("nextcgi=count")).body, "call 1\n");
  EXPECT_EQ(ask(get("nextcgi=count")).body, "call 2\n");
  EXPECT_EQ(records(), Records{});
}

// The library stays loaded in the request process (its static data counts
// up), and the process is replaced after its number of requests.
TEST_F(GatewayModes, LibraryIsKeptPerRequestProcess) {
  startSite("cgi");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(get("nextcgi=count")).body, "call 1\n");
  startSite("fastcgi", "3");
  expectGatewayProcesses(2);
  std::vector<std::string> got;
  for (int i = 0; i < 7; ++i) got.push_back(ask(get("nextcgi=count")).body);
  EXPECT_EQ(got, (std::vector<std::string>{"call 1\n", "call 2\n", "call 3\n", "call 1\n", "call 2\n", "call 3\n",
                                           "call 1\n"}));
}

TEST_F(GatewayModes, WebsiteRefusesAnUnknownMode) {
  zt::RunResult r = zt::runProgram(website(), {"config"}, "", {{"ZEL_GATEWAY", "scgi"}});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("ZEL_GATEWAY (scgi) must be cgi or fastcgi"), std::string::npos) << r.err;
  for (const char* procs : {"0", "65", "x"}) {
    r = zt::runProgram(website(), {"config"}, "", {{"ZEL_GATEWAY", "fastcgi"}, {"ZEL_FCGI_PROCS", procs}});
    EXPECT_NE(r.exitCode, 0) << procs;
  }
  for (const char* slots : {"0", "97", "x"}) {
    r = zt::runProgram(website(), {"config"}, "", {{"ZEL_GATEWAY", "fastcgi"}, {"ZEL_FCGI_SLOTS", slots}});
    EXPECT_NE(r.exitCode, 0) << slots;
  }
  r = zt::runProgram(website(), {"config"}, "",
                     {{"ZEL_GATEWAY", "fastcgi"}, {"ZEL_FCGI_PROCS", "3"}, {"ZEL_FCGI_SLOTS", "7"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string conf = zt::readFile(home_.path("run/lighttpd.conf"));
  EXPECT_NE(conf.find("\"max-procs\"       => 3,"), std::string::npos) << conf;
  EXPECT_NE(conf.find("\"ZEL_FCGI_SLOTS\" => \"7\""), std::string::npos) << conf;
  EXPECT_NE(conf.find("\"bin-path\"        => \"" + cgi_ + "/zelCgiScript.fcgi\""), std::string::npos) << conf;
  r = zt::runProgram(website(), {"config"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(zt::readFile(home_.path("run/lighttpd.conf")).find("fastcgi.server"), std::string::npos);
}

}  // namespace
