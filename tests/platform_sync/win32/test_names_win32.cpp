// Windows spellings of one root: separators, a trailing one, a detour, and
// letter case (the file system ignores it).
#include <algorithm>
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "plat_names.h"
#include "test_support.h"

TEST(ScopedName, SpellingsOfOneRootMeet) {
  zt::TempHome home;
  std::string backslashed = home.root();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  std::string upper = home.root();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string expected = plat::scopedNameFor(home.root(), "SES00007");
  for (const std::string& spelling : {home.root() + "/", backslashed, backslashed + "\\", home.root() + "/log/..", upper}) {
    EXPECT_EQ(plat::scopedNameFor(spelling, "SES00007"), expected) << spelling;
  }
}
