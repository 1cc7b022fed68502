// The Shift_JIS byte classes (include/zel_sjistext.h) against a table of
// valid and invalid texts: where a text stops being Shift_JIS.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "zel_sjistext.h"

namespace {

// Runs sjisInvalidAt over a table of texts and compares the offset it returns with the expected
// one, where npos means the whole text is valid. The rows sit on the edges of the lead, trail and
// single-byte ranges, so a range that is off by one fails a named case.
constexpr size_t kValid = std::string_view::npos;

struct SjisCase {
  const char* what;
  // A std::string built with an explicit length can carry zero bytes, which a plain literal would
  // cut off.
  std::string text;
  size_t invalidAt;
};

class SjisTable : public ::testing::TestWithParam<SjisCase> {};

TEST_P(SjisTable, FirstInvalidByte) {
  const SjisCase& c = GetParam();
  EXPECT_EQ(zel::sjisInvalidAt(c.text), c.invalidAt) << c.what;
}

// The offset is that of the character's first byte, even when its trail is at fault: 0x82 0x3F
// gives 0, not 1. In 0x93 0xFA 0x96 the first two bytes form a pair and the lead at offset 2 has
// no trail, so the answer is 2.
const SjisCase kCases[] = {
    {"empty", "", kValid},
    {"ASCII", "u01,abc", kValid},
    {"control characters and DEL", std::string("a\r\n\t\x7f", 5), kValid},
    {"zero byte inside", std::string("a\0b", 3), kValid},
    {"kanji 日本", "\x93\xfa\x96\x7b", kValid},
    {"lowest lead, lowest trail", "\x81\x40", kValid},
    {"lead 0x9F, trail 0x7E", "\x9f\x7e", kValid},
    {"lead 0xE0, trail 0x80", "\xe0\x80", kValid},
    {"highest lead, highest trail", "\xfc\xfc", kValid},
    {"trail that is an ASCII letter", "\x83\x41", kValid},
    {"trail that is a backslash", "\x95\x5c", kValid},
    {"half-width katakana 0xA1 and 0xDF", "\xa1\xdf", kValid},
    {"katakana then kanji then ASCII", "\xb1\x82\xa0z", kValid},
    {"0x80 alone", "a\x80", 1},
    {"0xA0 alone", "\xa0", 0},
    {"0xFD", "ab\xfd", 2},
    {"0xFE", "\xfe", 0},
    {"0xFF", "\xff", 0},
    {"lead byte at the end", "abc\x82", 3},
    {"lead byte alone", "\xe0", 0},
    {"trail below 0x40", "\x82\x3f", 0},
    {"trail 0x7F", "\x82\x7f", 0},
    {"trail 0xFD", "\x82\xfd", 0},
    {"trail 0xFF", "\x81\xff", 0},
    {"lead followed by a zero byte", std::string("\x82\0", 2), 0},
    {"second character's lead at the end", "\x93\xfa\x96", 2},
    {"lead then a line end", "\x88\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SjisTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SjisCase>& p) { return "case" + std::to_string(p.index); });

}  // namespace
