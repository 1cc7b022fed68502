// setConInf with a database that names a libpq service: the logon is tried
// first, and only a working one is written.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_pg.h"
#include "test_run.h"
#include "test_support.h"
#include "zel_coninf.h"

namespace {

TEST(SetConInfService, WritesOnlyWhatLogsOn) {
  zt::TempHome home;
  const std::string conf = home.path(zel::kConInfRelPath);
  const std::string services = home.path("pg_service.conf");
  // The entry carries the server and the database; a database named like the
  // service does not exist, so only the service can log on.
  ASSERT_TRUE(zt::writeFile(services, "[ztsvc]\nhost=" + zt::pgHost() + "\nport=" + zt::pgPort() +
                                          "\ndbname=" + zt::pgDatabase() + "\n[ztbroken]\nhost=" + zt::pgHost() +
                                          "\nport=" + zt::pgPort() + "\ndbname=zt_no_such_database\n"));
  const std::map<std::string, std::string> env = {{"PGSERVICEFILE", services}};
  struct Case {
    const char* what;
    std::string service, password;
    int exitCode;
  } cases[] = {
      {"wrong password", "ztsvc", "not-the-password", 1},
      {"missing database", "ztbroken", zt::pgPassword(), 1},
      {"working service", "ztsvc", zt::pgPassword(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = zt::runProgram(zt::binDir() + "/setConInf", {c.service, zt::pgUser(), "-", "3"}, c.password + "\n", env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(r.err.rfind("ocidb_begin error![", 0), 0u) << r.err;
      EXPECT_FALSE(zt::fileExists(conf));
    }
  }
  zel::ConInfFields f;
  ASSERT_EQ(zel::getHomeConInf(home.root(), f), 0);
  EXPECT_EQ(std::string(f.database), "ztsvc");
}

}  // namespace
