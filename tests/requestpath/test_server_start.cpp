// The start-up zelExecJob and zelJobSession share: the start line first,
// then the root and the connection file, whose failure is logged.
#include <cstring>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "requestpath_support.h"
#include "server_start.h"
#include "test_support.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"

namespace {

constexpr zel::Logger kLog{"zelStartTest"};

TEST(ServerStart, StartLineThenConnectionFile) {
  // The capture server takes one record per connection, as a one-record
  // writer sends them.
  ::setenv(zel::kLogKeepEnv, "0", 1);
  struct Case {
    const char* what;
    bool withFile;
    bool started;
  };
  for (const Case& c : {Case{"connection file there", true, true}, Case{"no connection file", false, false}}) {
    SCOPED_TRACE(c.what);
    zt::TempHome home;
    if (c.withFile) rp::writeConInf(home, "db", "user", "secret", "3");
    zt::CaptureServer log(zel::kPortSystemLog);
    ASSERT_TRUE(log.ok());
    zel::serverstart::StartSettings settings;
    auto started = std::async(std::launch::async, [&] { return zel::serverstart::beginServer(kLog, settings); });
    EXPECT_NE(log.acceptRecord().find(zel::kLogStartText), std::string::npos);
    if (!c.started) {
      EXPECT_NE(log.acceptRecord().find(zel::logtext::kConnectionFileNG), std::string::npos);
    }
    ASSERT_EQ(started.get(), c.started);
    if (!c.started) continue;
    EXPECT_EQ(settings.root(), home.root());
    EXPECT_STREQ(settings.conInf().connection, "3");
    EXPECT_STREQ(settings.conInf().password, "secret");
    settings.wipePassword();
    EXPECT_STREQ(settings.conInf().password, "");
  }
}

}  // namespace
