/*
 * Checks how the 32-byte message header, four fields of eight characters, is cut up, turned into
 * numbers and matched against commands.
 */
#include <gtest/gtest.h>

#include <string>

#include "zel_message.h"

namespace {

using namespace std::string_literals;

// Reading stops at the first character that is not a digit, so "12ab5678" gives 12. A minus sign
// is no digit either, and gives 0.
TEST(MessageHeader, LengthFieldReadsItsLeadingDigits) {
  struct Case {
    const char* field;
    long value;
  };
  const Case cases[] = {
      {"00000012", 12}, {"00000000", 0}, {"99999999", 99999999}, {"12ab5678", 12},
      {"x0000012", 0},  {"-0000012", 0}, {"        ", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::headerNumber(c.field), c.value) << c.field;
}

TEST(MessageHeader, ParsedFieldsAreTerminatedCopies) {
  // The fields lie back to back, so without terminated copies the length would read on into the
  // next field.
  const std::string raw = "OK______"s + "00000005" + "00000000" + "00000042";
  zel::MessageHeader h;
  zel::parseHeader(raw.data(), h);
  EXPECT_TRUE(zel::isCommand(h, zel::kCmdOk));
  EXPECT_FALSE(zel::isCommand(h, zel::kCmdError));
  EXPECT_EQ(zel::headerNumber(h.length), 5);
  EXPECT_STREQ(h.reserved, "00000000");
  EXPECT_EQ(zel::headerNumber(h.number), 42);
}

TEST(MessageHeader, CommandsCompareWholeAndCaseSensitive) {
  zel::MessageHeader h;
  zel::parseHeader(("finish__"s + std::string(24, '0')).data(), h);
  EXPECT_FALSE(zel::isCommand(h, zel::kCmdFinish));
  zel::parseHeader(("FINISH_X"s + std::string(24, '0')).data(), h);
  EXPECT_FALSE(zel::isCommand(h, zel::kCmdFinish));
}

}  // namespace
