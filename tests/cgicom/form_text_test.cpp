// cutString and searchItem of libzelCgiCom, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zel_cgicom.h"

namespace {

// One call of cutString: the inputs up to start, then what the call must leave behind.
struct CutCase {
  const char* what;
  std::string source;  // end = its length
  char separator;
  int capacity;
  int start;
  int result;
  // Bytes stored before the terminator (on -1: all, unterminated). A field
  // that runs to the end includes the text's own zero byte.
  std::string field;
  int position;  // after the call
};

// This byte occurs in none of the case texts, so a byte that still holds it was not written.
constexpr char kUntouched = '#';

class CutStringTable : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutStringTable, Cuts) {
  const CutCase& c = GetParam();
  // As large as the biggest capacity in the table; a case with more than 64 would let cutString
  // write past the array.
  char dest[64];
  std::memset(dest, kUntouched, sizeof dest);
  int pos = c.start;
  int end = static_cast<int>(c.source.size());
  EXPECT_EQ(cutString(c.source.c_str(), dest, c.separator, c.capacity, end, &pos), c.result);
  EXPECT_EQ(pos, c.position);
  // Stored: the field and, on 0, its terminator; not a byte more.
  size_t stored = c.field.size();
  // Compared by length and not as a C string, because a field that runs to the end of the text
  // contains a zero byte.
  EXPECT_EQ(std::string(dest, stored), c.field);
  if (c.result == 0) {
    EXPECT_EQ(dest[stored], '\0');
    ++stored;
  }
  for (size_t i = stored; i < sizeof dest; ++i) ASSERT_EQ(dest[i], kUntouched) << "byte " << i;
}

// A field that ends at a separator needs its length plus 1, one that runs to the end needs its
// length plus 2, since the text's own zero is stored as well. With capacity 4, "abc" before a
// separator fits, and so does "ab" at the end: two characters, the zero and the terminator. "abc"
// at the end would need five bytes and gives -1 with position 4, after four bytes were stored.
const CutCase kCutCases[] = {
    {"capacity 0 touches nothing", "abc", ',', 0, 0, -1, "", 0},
    {"negative capacity touches nothing", "abc", ',', -5, 1, -1, "", 1},
    {"plain field, separator consumed", "ab,cd", ',', 8, 0, 0, "ab", 3},
    {"second field runs to the end", "ab,cd", ',', 8, 3, 0, std::string("cd\0", 3), 6},
    {"after the end: empty field, position kept", "ab,cd", ',', 8, 6, 0, "", 6},
    {"separators in a row: empty field", "a,,b", ',', 8, 2, 0, "", 3},
    {"text starting with the separator", ",x", ',', 8, 0, 0, "", 1},
    {"capacity-1 characters then separator", "abc,d", ',', 4, 0, 0, "abc", 4},
    {"capacity characters then separator", "abcd,e", ',', 4, 0, -1, "abcd", 4},
    {"capacity-2 characters to the end", "ab", ',', 4, 0, 0, std::string("ab\0", 3), 3},
    {"capacity-1 characters to the end", "abc", ',', 4, 0, -1, std::string("abc\0", 4), 4},
    {"empty text gives an empty field", "", ',', 2, 0, 0, std::string("\0", 1), 1},
    {"empty text: its terminator needs a place too", "", ',', 1, 0, -1, std::string("\0", 1), 1},
    {"capacity 1 holds no character", "a,b", ',', 1, 0, -1, "a", 1},
    {"other separators are characters", "a=b&c", '&', 8, 0, 0, "a=b", 4},
    {"bytes of 0x80 and above are characters", "\x93\xfa,\x96\x7b", ',', 8, 0, 0, "\x93\xfa", 3},
    {"line feed as separator", "k,f,lib.so\n", '\n', 64, 4, 0, "lib.so", 11},
    {"negative position is refused", "abc", ',', 8, -1, -1, "", -1},
};

// Test names may hold only letters, digits and underscores, which rules out the descriptions in
// the table. Names follow the index, so inserting a case renames the later ones.
INSTANTIATE_TEST_SUITE_P(Cases, CutStringTable, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase>& p) { return "case" + std::to_string(p.index); });

// The position moves from 0 to 3, then 6, then 11: past each separator, and at the end one beyond
// the length of 10.
TEST(CutString, WalksATextToItsEnd) {
  const char* text = "k1,fn,path";
  const int end = static_cast<int>(std::strlen(text));
  char f[16];
  int pos = 0;
  ASSERT_EQ(cutString(text, f, ',', sizeof f, end, &pos), 0);
  EXPECT_STREQ(f, "k1");
  ASSERT_EQ(cutString(text, f, ',', sizeof f, end, &pos), 0);
  EXPECT_STREQ(f, "fn");
  ASSERT_EQ(cutString(text, f, ',', sizeof f, end, &pos), 0);
  EXPECT_STREQ(f, "path");
  EXPECT_EQ(pos, end + 1);  // callers detect the end by comparing with the length
  // A call after the end still returns 0, with an empty field and the position unchanged. A loop
  // that runs while the result is 0 would never stop.
  ASSERT_EQ(cutString(text, f, ',', sizeof f, end, &pos), 0);
  EXPECT_STREQ(f, "");
  EXPECT_EQ(pos, end + 1);
}

struct SearchCase {
  const char* what;
  const char* name;
  int count;
  int found;  // index of the item whose value is returned, -1 for null
};

// The found column of the search cases holds indexes into this array, so reordering it means
// changing that table too. It has a repeated name, a variant in letter case and an empty name on
// purpose.
const zel::FormItem kItems[] = {
    {"nextcgi", "logon"}, {"userid", "first"}, {"userid", "second"}, {"UserID", "upper"}, {"", "nameless"},
};

class SearchItemTable : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchItemTable, Finds) {
  const SearchCase& c = GetParam();
  const char* v = searchItem(c.name, kItems, c.count);
  if (c.found < 0) {
    EXPECT_EQ(v, nullptr);
  } else {
    EXPECT_EQ(v, kItems[c.found].value);  // a pointer into the caller's array
  }
}

// A count below five hides the items behind it: with 3, indexes 0 to 2 are searched and "UserID"
// at index 3 is not found.
const SearchCase kSearchCases[] = {
    {"count 0 finds nothing", "nextcgi", 0, -1},
    {"first item", "nextcgi", 5, 0},
    {"duplicates: the earlier wins", "userid", 5, 1},
    {"letter case counts", "USERID", 5, -1},
    {"exact case of the later item", "UserID", 5, 3},
    {"items beyond count are not looked at", "UserID", 3, -1},
    {"empty name matches an empty name", "", 5, 4},
    {"no trimming", "userid ", 5, -1},
    {"prefix is not a match", "user", 5, -1},
    {"negative count finds nothing", "nextcgi", -1, -1},
    {"name longer than any stored one", "nextcgi_and_then_more_than_31_chars", 5, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, SearchItemTable, ::testing::ValuesIn(kSearchCases),
                         [](const ::testing::TestParamInfo<SearchCase>& p) {
                           return "case" + std::to_string(p.index);
                         });

TEST(SearchItem, UnterminatedNameFieldStaysInBounds) {
  zel::FormItem item[1];
  // Filling the field to its last byte leaves no terminator, so a plain string comparison would
  // read on into whatever follows the name.
  std::memset(item[0].name, 'a', sizeof item[0].name);
  std::strcpy(item[0].value, "v");
  // The field begins with these 31 characters, yet that must not count as a match.
  EXPECT_EQ(searchItem(std::string(31, 'a').c_str(), item, 1), nullptr);
}

}  // namespace
