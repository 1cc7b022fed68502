// The dynamic-loading layer: load, look up, unload, and the error code and
// text of each way a load can fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "plat_dl.h"
#include "test_support.h"

namespace {

// Drives plat::DynamicLibrary with helper libraries from the build folder. One test takes a good
// library through load, lookup and unload. A parameterized test runs each row of kFailures through
// a load that must fail and checks the state, code and text left behind. The last test writes its
// own bad file first, so it stands apart from the table.
std::string module(const char* name) { return zt::buildDir() + "/helpers/" + name; }

TEST(DynamicLibrary, LoadsLooksUpAndUnloads) {
  plat::DynamicLibrary lib;
  ASSERT_TRUE(lib.load(module("gwTestApl.so").c_str())) << lib.errorText();
  EXPECT_TRUE(lib.loaded());
  EXPECT_NE(lib.symbol("showItems"), nullptr);
  EXPECT_EQ(lib.symbol("noSuchFunction"), nullptr);
  // Read straight after the failed lookup, while the error text still belongs to it.
  EXPECT_NE(lib.errorText().find("noSuchFunction"), std::string::npos) << lib.errorText();
  lib.unload();
  EXPECT_FALSE(lib.loaded());
  EXPECT_EQ(lib.symbol("showItems"), nullptr);
}

struct LoadFailure {
  const char* what;
  std::string path;
  int error;
  const char* inText;
};

class DynamicLibraryFails : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(DynamicLibraryFails, WithCodeAndText) {
  const LoadFailure& c = GetParam();
  plat::DynamicLibrary lib;
  EXPECT_FALSE(lib.load(c.path.c_str()));
  EXPECT_FALSE(lib.loaded());
  EXPECT_EQ(lib.error(), c.error);
  // Matches only a fragment, so a case does not depend on the full wording of the message.
  EXPECT_NE(lib.errorText().find(c.inText), std::string::npos) << lib.errorText();
}

const LoadFailure kFailures[] = {
    {"missing file", "/nonexistent/dir/x.so", ENOENT, "x.so"},
    {"empty path is not the program itself", "", ENOENT, "empty"},
    {"bare name nowhere on the search path", "zelNoSuchModule.so", ENOENT, "zelNoSuchModule.so"},
    {"a folder", "/tmp", EISDIR, "/tmp"},
    {"unresolved symbol at load time", module("gwTestUnresolved.so"), ELIBBAD, "zelTestNoSuchFunction"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DynamicLibraryFails, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<LoadFailure>& p) {
                           // Test names may hold only letters, digits and underscores, so the
                           // index is used instead of the text in what.
                           return "case" + std::to_string(p.index);
                         });

TEST(DynamicLibrary, FileThatIsNoLibrary) {
  zt::TempHome home;
  std::string path = home.path("data/text.so");
  // The file exists and can be read, so the load must fail on its content: ELIBBAD, not ENOENT.
  ASSERT_TRUE(zt::writeFile(path, "plain text\n"));
  plat::DynamicLibrary lib;
  EXPECT_FALSE(lib.load(path.c_str()));
  EXPECT_EQ(lib.error(), ELIBBAD);
}

}  // namespace
