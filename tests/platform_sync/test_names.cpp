#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "plat_names.h"
#include "test_support.h"

TEST(ScopedName, HasTheInstallationPrefix) {
  zt::TempHome home;
  std::string name = plat::scopedName("zelShmSem");
  // "/zel." + 8 lower-case hex digits + "." + the name
  ASSERT_EQ(name.size(), 5 + 8 + 1 + std::string("zelShmSem").size()) << name;
  EXPECT_EQ(name.substr(0, 5), "/zel.");
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 5), 13u) << name;
  EXPECT_EQ(name.substr(13), ".zelShmSem");
  EXPECT_EQ(name, plat::scopedNameFor(home.root(), "zelShmSem"));
}

TEST(ScopedName, TwoInstallationsNeverMeet) {
  zt::TempHome a;
  std::string inA = plat::scopedName("SHM_SPACE_M");
  zt::TempHome b;  // ZEL_HOME now names b
  std::string inB = plat::scopedName("SHM_SPACE_M");
  EXPECT_NE(inA, inB);
  EXPECT_EQ(inA, plat::scopedNameFor(a.root(), "SHM_SPACE_M"));
}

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
