// A database error text goes into a log line on one line.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "db_error.h"

namespace {

TEST(DbError, LineBreaksBecomeSpaces) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"", ""},
      {"ERROR:  relation missing\n", "ERROR:  relation missing "},
      {"FATAL: one\r\nDETAIL: two\n", "FATAL: one  DETAIL: two "},
  };
  for (const Case& c : cases) {
    zel::jobsession::DbError error;
    std::strcpy(error.buffer(), c.text);
    EXPECT_EQ(std::string(error.forLog()), c.line) << c.text;
  }
}

}  // namespace
