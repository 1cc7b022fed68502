/*
 * Checks how a name for a shared object is built from an installation root, the key file under
 * that root and the object's own name. Each test works in a temporary home; scopedName follows the
 * current home, while scopedNameFor takes the root as an argument, so comparing the two ties them
 * together.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "plat_names.h"
#include "test_support.h"

TEST(ScopedName, HasTheInstallationPrefix) {
  zt::TempHome home;
  std::string name = plat::scopedName("zelShmSem");
  // "/zel." + 8 lower-case hex digits + ".nokey/" (no key file yet) + the name
  ASSERT_EQ(name.size(), 5 + 8 + 7 + std::string("zelShmSem").size()) << name;
  EXPECT_EQ(name.substr(0, 5), "/zel.");
  // The digits fill positions 5 to 12, so the first other character is the dot at 13.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 5), 13u) << name;
  EXPECT_EQ(name.substr(13), ".nokey/zelShmSem");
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
  // A trailing slash, a symbolic link and a detour through log/.. all lead to the same directory,
  // so a process started with another spelling still finds the same objects.
  for (const std::string& spelling : {home.root() + "/", link, home.root() + "/log/.."}) {
    EXPECT_EQ(plat::scopedNameFor(spelling, "SES00007"), expected) << spelling;
  }
  ::unlink(link.c_str());
}

TEST(ScopedName, ObjectKeyMakesNamesUnpredictableAndChangesPerStart) {
  zt::TempHome home;
  const std::string before = plat::scopedName("zelShmSem");
  ASSERT_TRUE(plat::renewObjectKey(home.root()));
  const std::string first = plat::scopedName("zelShmSem");
  ASSERT_TRUE(plat::renewObjectKey(home.root()));
  const std::string second = plat::scopedName("zelShmSem");
  // "/zel." + 8 hex + "." + 32 hex key (else "nokey") + "/" + name
  EXPECT_EQ(first.size(), before.size() + 32 - 5) << first;
  // The first 14 characters are "/zel." (5), the root's digits (8) and a dot; they depend on the
  // root alone, so they stay the same when the key changes.
  EXPECT_EQ(first.substr(0, 14), before.substr(0, 14));
  EXPECT_NE(first, second);
  EXPECT_EQ(second, plat::scopedNameFor(home.root(), "zelShmSem"));
  EXPECT_EQ(plat::rootPrefixFor(home.root()), before.substr(0, 14));
  struct stat st;
  ASSERT_EQ(::stat(home.path("run/objects.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ScopedName, KeyFileOthersCanReadIsNotTrusted) {
  zt::TempHome home;
  ASSERT_TRUE(plat::renewObjectKey(home.root()));
  const std::string trusted = plat::scopedNameFor(home.root(), "SES00001");
  // Only the mode changes here, not the key, so a different name below must come from the
  // permission check.
  ASSERT_EQ(::chmod(home.path("run/objects.key").c_str(), 0644), 0);
  const std::string name = plat::scopedNameFor(home.root(), "SES00001");
  EXPECT_NE(name, trusted);
  EXPECT_NE(name.find(".untrusted/"), std::string::npos) << name;
}
