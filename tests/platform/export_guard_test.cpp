// The guard every exported function runs its body in: the body's result
// passes, anything it throws becomes the failure result and goes no further.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "zel_export.h"

namespace {

TEST(ExportGuard, PassesTheResultAndTurnsAThrowIntoTheFailure) {
  auto body = [] { return 0; };
  static_assert(noexcept(zel::exportGuard(-1, body)));
  EXPECT_EQ(zel::exportGuard(-1, [] { return 7; }), 7);
  EXPECT_EQ(zel::exportGuard(-1, []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(zel::exportGuard(-1, []() -> int { throw 42; }), -1) << "not only std::exception";
  const char* none = nullptr;
  EXPECT_EQ(zel::exportGuard(none, []() -> const char* { throw std::runtime_error("x"); }), nullptr);
}

TEST(ExportGuard, RunsTheHandlerOnlyOnAThrow) {
  int handled = 0;
  EXPECT_EQ(zel::exportGuard(
                -1, [] { return 0; }, [&] { ++handled; }),
            0);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(zel::exportGuard(
                -1, []() -> int { throw std::string("x"); }, [&] { ++handled; }),
            -1);
  EXPECT_EQ(handled, 1);
}

TEST(ExportGuard, WithoutAResultSwallowsTheThrow) {
  bool ran = false;
  zel::exportGuard([&] {
    ran = true;
    throw std::logic_error("x");
  });
  EXPECT_TRUE(ran);
}

}  // namespace
