#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_path.h"
#include "test_support.h"
#include "zel_limits.h"

namespace {

TEST(HomePath, JoinsWithOneSlash) {
  EXPECT_EQ(plat::homePath("/opt/zel", "log/zelLog.txt"), "/opt/zel/log/zelLog.txt");
}

TEST(HomePath, FixedBufferTakesExactFitAndRefusesOneByteLess) {
  const std::string want = "/r/log/x";
  char exact[9];
  ASSERT_TRUE(plat::homePath(exact, sizeof exact, "/r", "log/x"));
  EXPECT_EQ(std::string(exact), want);

  char small[8];
  std::memset(small, 'Z', sizeof small);
  EXPECT_FALSE(plat::homePath(small, sizeof small, "/r", "log/x"));
  EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, 'Z'));
}

TEST(InstallRoot, AcceptsSetRootsUpToTheLimitOnly) {
  zt::TempHome home;  // restores ZEL_HOME afterwards
  struct Case {
    const char* what;
    std::string value;
    bool unset;
    bool ok;
  };
  const Case cases[] = {
      {"unset", "", true, false},
      {"empty", "", false, false},
      {"plain", "/opt/zel", false, true},
      {"at the limit", "/" + std::string(zel::kHomePathMax - 1, 'a'), false, true},
      {"one over", "/" + std::string(zel::kHomePathMax, 'a'), false, false},
  };
  for (const Case& c : cases) {
    if (c.unset) {
      unsetenv("ZEL_HOME");
    } else {
      setenv("ZEL_HOME", c.value.c_str(), 1);
    }
    std::string root = "untouched";
    EXPECT_EQ(plat::installRoot(root), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(root, c.value) << c.what;
    }
  }
}

}  // namespace
