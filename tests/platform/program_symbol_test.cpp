// A library finds what the program that loaded it exports (the gateway's
// note of a busy answer), and nothing the program does not export.
#include <gtest/gtest.h>

#include "plat_dl.h"
#include "zel_export.h"

ZEL_EXPORT int zelTestProgramExport(void) ZEL_NOEXCEPT { return 42; }

namespace {

TEST(ProgramSymbol, FindsTheProgramsOwnExportOnly) {
  using Fn = int (*)();
  const Fn f = reinterpret_cast<Fn>(plat::programSymbol("zelTestProgramExport"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(), 42);
  EXPECT_EQ(plat::programSymbol("zelNoSuchExport"), nullptr);
  EXPECT_EQ(plat::programSymbol(nullptr), nullptr);
}

}  // namespace
