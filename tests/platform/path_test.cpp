#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_path.h"
#include "test_support.h"
#include "zel_coninf.h"
#include "zel_limits.h"

namespace {

TEST(HomePath, JoinsWithOneSlash) {
  EXPECT_EQ(plat::homePath("/opt/zel", "log/zelLog.txt"), "/opt/zel/log/zelLog.txt");
}

TEST(HomePath, FixedBufferTakesExactFitAndRefusesOneByteLess) {
  const std::string want = "/r/log/x";
  // Eight characters and the terminating NUL.
  char exact[9];
  ASSERT_TRUE(plat::homePath(exact, sizeof exact, "/r", "log/x"));
  EXPECT_EQ(std::string(exact), want);

  char small[8];
  // The fill shows that a refusal writes nothing, not even a shortened path. Compared by size,
  // since no NUL ends it.
  std::memset(small, 'Z', sizeof small);
  EXPECT_FALSE(plat::homePath(small, sizeof small, "/r", "log/x"));
  EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, 'Z'));
}

TEST(InstallRoot, AcceptsSetRootsUpToTheLimitOnly) {
  zt::TempHome home;  // restores ZEL_HOME afterwards
  using plat::RootSetting;
  struct Case {
    const char* what;
    std::string value;
    bool unset;
    RootSetting setting;
  };
  const Case cases[] = {
      {"unset", "", true, RootSetting::kUnset},
      {"empty", "", false, RootSetting::kEmpty},
      {"plain", "/opt/zel", false, RootSetting::kUsable},
      {"at the limit", "/" + std::string(zel::kHomePathMax - 1, 'a'), false, RootSetting::kUsable},
      {"one over", "/" + std::string(zel::kHomePathMax, 'a'), false, RootSetting::kTooLong},
  };
  for (const Case& c : cases) {
    if (c.unset) {
      zt::unsetEnv("ZEL_HOME");
    } else {
      zt::setEnv("ZEL_HOME", c.value);
    }
    std::string value = "untouched";
    EXPECT_EQ(plat::installRootSetting(value), c.setting) << c.what;
    EXPECT_EQ(value, c.value) << c.what << ": the setting as it is, whatever its worth";

    const bool usable = c.setting == RootSetting::kUsable;
    std::string root = "untouched";
    EXPECT_EQ(plat::installRoot(root), usable) << c.what;
    EXPECT_EQ(root, usable ? c.value : "untouched") << c.what;
  }
}

// The longest path formed below a root at the limit fits the path buffer.
TEST(InstallRoot, LimitLeavesRoomForTheConnectionFile) {
  const std::string root = "/" + std::string(zel::kHomePathMax - 1, 'a');
  char path[zel::kPathBufSize];
  EXPECT_TRUE(plat::homePath(path, sizeof path, root, zel::kConInfRelPath));
  // One more character in the root no longer fits, so the buffer has no byte to spare: raising
  // kHomePathMax or lengthening kConInfRelPath needs a larger kPathBufSize.
  EXPECT_FALSE(plat::homePath(path, sizeof path, root + "a", zel::kConInfRelPath));
}

}  // namespace
