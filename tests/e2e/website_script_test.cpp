// scripts/website.sh: prepare, start, status, stop of lighttpd for the
// sample site, and the settings it refuses.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http_client.h"
#include "test_run.h"
#include "test_support.h"

namespace {

// No port is passed on start, so this has to match the one the script picks by itself.
constexpr int kPort = 8080;

// Runs the script to its end, within 30 seconds before scaling. The installation root is no
// argument, so the calling test must hold a zt::TempHome.
zt::RunResult website(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  return zt::runProgram(zt::sourceDir() + "/scripts/website.sh", args, "", env, "", zt::scaled(30000));
}

TEST(WebsiteScript, StartStatusStop) {
  zt::TempHome home;
  // Exit code 3 is the script's answer for a stopped server; the same check after stop closes the
  // cycle.
  ASSERT_EQ(website({"status"}).exitCode, 3);
  // Without the CGI folder filled, start says what is missing.
  zt::RunResult r = website({"start"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("website.sh prepare"), std::string::npos) << r.err;

  r = website({"prepare", zt::binDir()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(zt::fileExists(home.path("cgibin/zelCgiScript.cgi")));
  EXPECT_TRUE(zt::fileExists(home.path("cgibin/zelFirstPage.cgi")));
  EXPECT_EQ(zt::readFile(home.path("cgibin/zelCgiConf.txt")),
            zt::readFile(zt::sourceDir() + "/site/cgi-bin/zelCgiConf.txt"));

  r = website({"start"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(website({"status"}).exitCode, 0);
  EXPECT_EQ(e2e::httpGet(kPort, "/topMenu.html").status, 200);
  r = website({"start"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("already running"), std::string::npos) << r.out;
  EXPECT_EQ(e2e::httpGet(kPort, "/data/").status, 403);  // no folder listings

  // The web server's own error answers are the site's Japanese pages.
  zt::writeFile(home.path("cgibin/broken.cgi"), "#!/bin/sh\nexit 1\n");
  ::chmod(home.path("cgibin/broken.cgi").c_str(), 0755);
  // The status is both the expected code and part of the page's file name: 404 is compared with
  // status-404.html. broken.cgi exits 1 without printing a header, so the server has to produce
  // the 500 itself.
  struct ErrorPage {
    const char* path;
    int status;
  } const errorPages[] = {{"/no-such-page.html", 404}, {"/cgi-bin/broken.cgi", 500}};
  for (const ErrorPage& e : errorPages) {
    e2e::HttpAnswer a = e2e::httpGet(kPort, e.path);
    EXPECT_EQ(a.status, e.status) << e.path;
    EXPECT_EQ(a.body, zt::readFile(zt::sourceDir() + "/site/htdocs/status-" + std::to_string(e.status) + ".html"))
        << e.path;
    EXPECT_EQ(a.header("Content-Type"), "text/html; charset=Shift_JIS") << e.path;
  }

  r = website({"stop"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(website({"status"}).exitCode, 3);
  // Status 0 is what httpGet returns without a usable answer, so this checks the port itself and
  // not just the script's word.
  EXPECT_EQ(e2e::httpGet(kPort, "/topMenu.html").status, 0);
  EXPECT_EQ(website({"stop"}).exitCode, 0);  // stopped already is fine
}

TEST(WebsiteScript, RefusesSettingsThatWouldChangeTheConfiguration) {
  zt::TempHome home;
  ASSERT_EQ(website({"prepare", zt::binDir()}).exitCode, 0);
  // One setting per entry, so a refusal has a single cause. 0 and 65536 sit just outside the valid
  // ports 1 to 65535; a quote or newline in a value would end the quoted string in lighttpd.conf
  // and let the rest be read as directives.
  const std::vector<std::map<std::string, std::string>> bad = {
      {{"ZEL_WEB_PORT", "http"}},
      {{"ZEL_WEB_PORT", "0"}},
      {{"ZEL_WEB_PORT", "65536"}},
      {{"ZEL_ZIP_URL", "data"}},
      {{"ZEL_ZIP_URL", "/"}},
      {{"ZEL_ZIP_URL", "/cgi-bin"}},
      {{"ZEL_ZIP_URL", "/a\" b"}},
      {{"ZEL_WEB_BASE", "http://x\"\nserver.port = 1"}},
      {{"ZEL_ZIP_DIR", "/nonexistent"}},
      {{"ZEL_WEB_ROOT", "/nonexistent"}},
  };
  for (const auto& env : bad) {
    zt::RunResult r = website({"config"}, env);
    EXPECT_NE(r.exitCode, 0) << env.begin()->first << "=" << env.begin()->second;
    // The script's own prefix shows a deliberate refusal, not some failed command.
    EXPECT_NE(r.err.find("website.sh: "), std::string::npos) << r.err;
  }
  zt::RunResult r = website({"config"}, {{"ZEL_WEB_PORT", "18080"}, {"ZEL_ZIP_URL", "/zip/files"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string conf = zt::readFile(home.path("run/lighttpd.conf"));
  EXPECT_NE(conf.find("server.port = 18080\n"), std::string::npos);
  // The URL is given without a closing slash, /zip/files, and must be written with one, as must
  // the folder it maps to.
  EXPECT_NE(conf.find("\"/zip/files/\" => \"" + home.path("data") + "/\""), std::string::npos) << conf;
  EXPECT_NE(conf.find("\"ZEL_HOME\"     => \"" + home.root() + "\""), std::string::npos) << conf;
}

}  // namespace
