#include <string>

#include <gtest/gtest.h>

#include "names_form.h"
#include "plat_names.h"
#include "test_support.h"

TEST(ScopedName, HasTheInstallationPrefix) {
  zt::TempHome home;
  const std::string tag = plat::installationTag(home.root());
  ASSERT_EQ(tag.size(), 8u);
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
  // No key file yet: the names fall into the root's "nokey" namespace.
  const std::string name = plat::scopedName("zelShmSem");
  EXPECT_EQ(name, zt::scopedNameForm(tag, "nokey", "zelShmSem"));
  EXPECT_EQ(name, plat::scopedNameFor(home.root(), "zelShmSem"));
  EXPECT_EQ(name.rfind(plat::rootPrefixFor(home.root()), 0), 0u) << name;
}

TEST(ScopedName, TwoInstallationsNeverMeet) {
  zt::TempHome a;
  std::string inA = plat::scopedName("SHM_SPACE_M");
  zt::TempHome b;  // ZEL_HOME now names b
  std::string inB = plat::scopedName("SHM_SPACE_M");
  EXPECT_NE(inA, inB);
  EXPECT_EQ(inA, plat::scopedNameFor(a.root(), "SHM_SPACE_M"));
}

TEST(ScopedName, ObjectKeyMakesNamesUnpredictableAndChangesPerStart) {
  zt::TempHome home;
  const std::string before = plat::scopedName("zelShmSem");
  ASSERT_TRUE(plat::renewObjectKey(home.root()));
  const std::string first = plat::scopedName("zelShmSem");
  ASSERT_TRUE(plat::renewObjectKey(home.root()));
  const std::string second = plat::scopedName("zelShmSem");
  // The 32 hex digits of the key in place of "nokey".
  const std::string prefix = plat::rootPrefixFor(home.root());
  EXPECT_EQ(first.size(), before.size() + 32 - 5) << first;
  EXPECT_EQ(first.substr(0, prefix.size()), prefix);
  EXPECT_EQ(before.substr(0, prefix.size()), prefix);
  EXPECT_NE(first, second);
  EXPECT_EQ(second, plat::scopedNameFor(home.root(), "zelShmSem"));
}
