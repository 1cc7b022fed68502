// The key file's mode and the spellings of a root through a symbolic link.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "plat_names.h"
#include "test_support.h"

TEST(ScopedName, SpellingsOfOneRootMeet) {
  zt::TempHome home;
  std::string link = home.root() + ".link";
  ASSERT_EQ(::symlink(home.root().c_str(), link.c_str()), 0);
  const std::string expected = plat::scopedNameFor(home.root(), "SES00007");
  for (const std::string& spelling : {home.root() + "/", link, home.root() + "/log/.."}) {
    EXPECT_EQ(plat::scopedNameFor(spelling, "SES00007"), expected) << spelling;
  }
  ::unlink(link.c_str());
}

TEST(ScopedName, KeyFileIsPrivate) {
  zt::TempHome home;
  ASSERT_TRUE(plat::renewObjectKey(home.root()));
  struct stat st;
  ASSERT_EQ(::stat(home.path("run/objects.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ScopedName, KeyFileOthersCanReadIsNotTrusted) {
  zt::TempHome home;
  ASSERT_TRUE(plat::renewObjectKey(home.root()));
  const std::string trusted = plat::scopedNameFor(home.root(), "SES00001");
  ASSERT_EQ(::chmod(home.path("run/objects.key").c_str(), 0644), 0);
  const std::string name = plat::scopedNameFor(home.root(), "SES00001");
  EXPECT_NE(name, trusted);
  EXPECT_NE(name.find(".untrusted/"), std::string::npos) << name;
}
