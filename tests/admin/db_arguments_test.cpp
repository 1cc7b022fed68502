// The connection arguments setup and setConInf take alike: three or four of
// them, the password from input for "-" or when left out, and a password
// argument blanked in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_arguments.h"

namespace {

TEST(DbArgumentsTest, TakesThreeOrFourAndBlanksAPasswordArgument) {
  struct Case {
    std::vector<std::string> args;  // after the program name
    bool taken;
    std::string password;
    bool fromInput;
  };
  const Case cases[] = {
      {{"db", "user", "secret", "3"}, true, "secret", false},
      {{"db", "user", "-", "3"}, true, "", true},
      {{"db", "user", "3"}, true, "", true},
      {{"db", "user"}, false, "", false},
      {{"db", "user", "secret", "3", "x"}, false, "", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage = c.args;
    std::vector<char*> argv{const_cast<char*>("tool")};
    for (std::string& s : storage) argv.push_back(s.data());
    zel::tools::DbArguments out;
    ASSERT_EQ(zel::tools::takeDbArguments(static_cast<int>(argv.size()), argv.data(), out), c.taken) << c.args.size();
    if (!c.taken) continue;
    EXPECT_EQ(out.database, "db");
    EXPECT_EQ(out.user, "user");
    EXPECT_EQ(out.connections, c.args.back());
    EXPECT_EQ(out.password, c.password);
    EXPECT_EQ(out.passwordFromInput, c.fromInput);
    if (c.args.size() == 4) {
      EXPECT_EQ(storage[2], std::string(storage[2].size(), '\0')) << "blanked in place";
    }
  }
}

}  // namespace
