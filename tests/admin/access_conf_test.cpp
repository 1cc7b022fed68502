// setup's access settings file: which lines it adds, which it keeps.
#include "access_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "plat_account.h"
#include "plat_file.h"
#include "test_support.h"

namespace {

using zel::setup::accessConfText;
using zel::setup::AccessEntry;

TEST(AccessConf, AddsOnlyWhatIsMissing) {
  struct Case {
    std::string existing;
    std::vector<AccessEntry> entries;
    std::string want;
  } cases[] = {
      {"", {{"client", "www-data"}, {"database", "postgres"}}, "client www-data\ndatabase postgres\n"},
      {"client www-data\n", {{"client", "www-data"}, {"database", "postgres"}}, "client www-data\ndatabase postgres\n"},
      // An administrator's lines and comments stay; a last line without its end gets one.
      {"# mine\nclient lighttpd", {{"client", "www-data"}}, "# mine\nclient lighttpd\nclient www-data\n"},
      // The same name in the other role is another entry.
      {"client postgres\n", {{"database", "postgres"}}, "client postgres\ndatabase postgres\n"},
      {"client a\n", {{"client", ""}}, "client a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(accessConfText(c.existing, c.entries), c.want) << c.existing;
}

// Only accounts of this machine; the database account is PGDATA's owner.
TEST(AccessConf, EntriesFromSettings) {
  zt::TempHome home;
  setenv("ZEL_WEB_USER", "nobody", 1);
  setenv("PGDATA", home.root().c_str(), 1);  // owned by the account running the test
  auto entries = zel::setup::accessEntriesFromSettings();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(entries[0].role, "client");
  EXPECT_EQ(entries[0].name, "nobody");
  EXPECT_STREQ(entries[1].role, "database");
  EXPECT_EQ(entries[1].name, plat::accountName(geteuid()));

  setenv("ZEL_WEB_USER", "no-such-account-zel", 1);
  unsetenv("PGDATA");
  entries = zel::setup::accessEntriesFromSettings();
  for (const AccessEntry& e : entries) EXPECT_NE(e.name, "no-such-account-zel");
  unsetenv("ZEL_WEB_USER");
}

TEST(AccessConf, WrittenOwnerOnly) {
  zt::TempHome home;
  setenv("ZEL_WEB_USER", "nobody", 1);
  ASSERT_TRUE(zel::setup::writeAccessConf(home.root()));
  ASSERT_TRUE(zel::setup::writeAccessConf(home.root()));  // a second run adds nothing
  unsetenv("ZEL_WEB_USER");
  struct stat st {};
  ASSERT_EQ(::stat((home.root() + "/conf/access.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string text;
  ASSERT_TRUE(plat::readFileBounded(home.root() + "/conf/access.conf", 4096, text));
  EXPECT_EQ(text.find("client nobody\n"), 0u);
  EXPECT_EQ(text.find("client nobody\n", 1), std::string::npos);
}

}  // namespace
