// The gateway's modules on their own: URL decoding, the split into form
// items, the form data reader, the function table reader and the
// waiting-room page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "form_data.h"
#include "form_refusal.h"
#include "function_table.h"
#include "test_support.h"
#include "expected_waiting_room.h"
#include "waiting_room.h"

namespace {

// Builds the suffix of a parameterised test's name. Googletest accepts only letters, digits and
// underscores there and needs each name to be unique, so the index is used and not the case's
// text, which has spaces. Inserting a row therefore renames every later case: the failing "case7"
// is the eighth row of its table.
std::string caseName(size_t index) { return "case" + std::to_string(index); }

// --- URL decoding -----------------------------------------------------------

struct DecodeCase {
  // Tells the reader what the row is about. No test reads it, and the row is found through its
  // index in the test name.
  const char* what;
  std::string raw;
  bool ok;
  std::string decoded;  // up to the terminator
};

// Carries no state. It ties the parameter type to the tests and to the table that is instantiated
// for them.
class ConvDataTable : public ::testing::TestWithParam<DecodeCase> {};

// Decodes one raw item into a buffer of the gateway's own raw item size. The size check comes
// first because a decoded text can be as long as its raw text and still needs its terminator. An
// escape only shortens it, from three characters to one.
TEST_P(ConvDataTable, Decodes) {
  const DecodeCase& c = GetParam();
  char out[zel::gateway::kRawItemSize];
  ASSERT_LT(c.raw.size(), sizeof out);
  ASSERT_EQ(zel::gateway::convData(c.raw.c_str(), out), c.ok);
  if (c.ok) {
    // Compared as a C string, so whatever follows a decoded zero byte is not seen: "ab%00cd"
    // counts as "ab". After a refusal the buffer is not looked at.
    EXPECT_EQ(std::string(out), c.decoded);
  }
}

// An escape's value is the first digit times 16 plus the second: "%41" is 4 * 16 + 1 = 0x41, "A".
// A character from 0x30 to 0x7F that is no hex digit counts as 0, so "%G1" gives 0x01 and "%zz"
// gives 0x00. Anything outside that range, or a missing character, refuses the item. The row for
// 0x7F writes its "1" as \x31 because a plain digit would be taken into the hex escape before it.
const DecodeCase kDecodeCases[] = {
    {"plain text unchanged", "abc=1", true, "abc=1"},
    {"plus is a space", "a+b", true, "a b"},
    {"escape, upper case digits", "a+b%41", true, "a bA"},
    {"escape, lower case digits", "%4a%4A", true, "JJ"},
    {"escape of a high byte", "%93%FA", true, "\x93\xfa"},
    {"encoded plus stays a plus", "%2B", true, "+"},
    {"encoded equals sign", "x%3Dy", true, "x=y"},
    {"non-digit of 0x30..0x7F counts 0", "%G1", true, "\x01"},
    {"both non-digits give byte 0: text ends", "ab%zzcd", true, "ab"},
    {"encoded zero byte ends the text", "ab%00cd", true, "ab"},
    {"Shift_JIS bytes pass through", "\x93\xfa\x96\x7b", true, "\x93\xfa\x96\x7b"},
    {"percent at the end", "abc%", false, ""},
    {"percent and one character at the end", "abc%4", false, ""},
    {"slash below '0'", "%/1", false, ""},
    {"second character below '0'", "%4 ", false, ""},
    {"plus right after percent is below '0'", "%+1", false, ""},
    {"first character 0x80 or above", "%\x82\xa0", false, ""},
    {"second character 0x80 or above", "%4\x82", false, ""},
    {"0x7F is still in the table", "%\x7f\x31", true, "\x01"},
    {"empty item", "", true, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConvDataTable, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& p) { return caseName(p.index); });

// --- splitting into form items ----------------------------------------------

struct SplitCase {
  const char* what;
  std::string data;
  zel::gateway::SplitResult result;
  std::vector<std::pair<std::string, std::string>> items;  // checked on kOk
};

using zel::gateway::SplitResult;

std::string many(char c, size_t n) { return std::string(n, c); }

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

// Splits one form and compares the names and values in order. The error number starts at -1, so
// finding 0 shows that the call has set it, also when the form is refused.
TEST_P(SplitTable, Splits) {
  const SplitCase& c = GetParam();
  zel::gateway::FormItems form;
  int error = -1;
  ASSERT_EQ(zel::gateway::splitFormData(c.data.c_str(), form, error), c.result);
  EXPECT_EQ(error, 0);
  // For a refused form only the result is checked here, since the item list holds at most the part
  // before the refusal.
  if (c.result != SplitResult::kOk) return;
  std::vector<std::pair<std::string, std::string>> got;
  for (int i = 0; i < form.count; ++i) got.emplace_back(form.items[i].name, form.items[i].value);
  EXPECT_EQ(got, c.items);
}

// Pins each limit from both sides. The raw length is checked before decoding, and the split at "="
// comes after it, which is why "n%3Dv" becomes n and v. A text closed by its delimiter may be one
// character longer than one closed by the end of the data: 801 against 800 for a raw item, 31
// against 30 for a name, 255 against 254 for a value. So "a=" with 800 characters makes 802 and is
// cut, while "a=v=" with 797 makes 801 and passes.
const SplitCase kSplitCases[] = {
    {"two items", "nextcgi=logon&userid=u1", SplitResult::kOk, {{"nextcgi", "logon"}, {"userid", "u1"}}},
    {"no equals: empty value", "visitor", SplitResult::kOk, {{"visitor", ""}}},
    {"second equals ends the value", "nextcgi=a=b", SplitResult::kOk, {{"nextcgi", "a"}}},
    {"encoded equals splits too", "n%3Dv", SplitResult::kOk, {{"n", "v"}}},
    {"trailing ampersand: one empty item", "a=1&", SplitResult::kOk, {{"a", "1"}, {"", ""}}},
    {"ampersands in a row", "a=1&&b=2", SplitResult::kOk, {{"a", "1"}, {"", ""}, {"b", "2"}}},
    {"decoded name and value", "na+me=v%41l", SplitResult::kOk, {{"na me", "vAl"}}},
    {"empty name", "=v", SplitResult::kOk, {{"", "v"}}},
    // What follows a second "=" is dropped, so long raw items can still fit.
    {"raw item of 801 before an ampersand", "a=v=" + many('x', 797) + "&b", SplitResult::kOk, {{"a", "v"}, {"b", ""}}},
    {"raw item of 802", "a=" + many('x', 800) + "&b", SplitResult::kCutItem, {}},
    {"last raw item of 800", "a=v=" + many('x', 796), SplitResult::kOk, {{"a", "v"}}},
    {"last raw item of 801", "a=v=" + many('x', 797), SplitResult::kCutItem, {}},
    {"bad escape", "a=%4", SplitResult::kDecode, {}},
    {"name of 31", many('n', 31) + "=v", SplitResult::kOk, {{many('n', 31), "v"}}},
    {"name of 32", many('n', 32) + "=v", SplitResult::kCutName, {}},
    {"name of 30 without equals", many('n', 30), SplitResult::kOk, {{many('n', 30), ""}}},
    {"name of 31 without equals", many('n', 31), SplitResult::kCutName, {}},
    {"value of 254 to the end", "v=" + many('z', 254), SplitResult::kOk, {{"v", many('z', 254)}}},
    {"value of 255 to the end", "v=" + many('z', 255), SplitResult::kCutValue, {}},
    {"value of 255 before a second equals", "v=" + many('z', 255) + "=x", SplitResult::kOk, {{"v", many('z', 255)}}},
    {"value of 256 before a second equals", "v=" + many('z', 256) + "=x", SplitResult::kCutValue, {}},
    {"Shift_JIS value", "m=%93%FA%96%7B%B1", SplitResult::kOk, {{"m", "\x93\xfa\x96\x7b\xb1"}}},
    {"value ends in a lead byte", "a=1&memberid=M%82", SplitResult::kNotShiftJis, {}},
    {"value with a bad second byte", "userid=%82%20", SplitResult::kNotShiftJis, {}},
    {"raw byte 0xFF in a value", "userid=u\xff", SplitResult::kNotShiftJis, {}},
    {"name with 0x80", "n%80=v", SplitResult::kNotShiftJis, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SplitTable, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& p) { return caseName(p.index); });

// The refused item is named by its place; the items before it are kept.
TEST(Split, RefusedItemIsTheFirstThatIsNoShiftJis) {
  zel::gateway::FormItems form;
  int error = 0;
  ASSERT_EQ(zel::gateway::splitFormData("nextcgi=x&userid=u1&memberid=%FF&pw=%82", form, error),
            SplitResult::kNotShiftJis);
  // The place counts from 1, the array from 0. memberid is the third item, so its place is 3, two
  // good items stand before it, and its name is found at index 2, just past the counted ones. The
  // bad pw after it changes nothing.
  EXPECT_EQ(form.refusedItem, 3);
  EXPECT_EQ(form.count, 2);
  EXPECT_STREQ(form.items[form.count].name, "memberid");
}

TEST(Split, OnlyTheFirst128ItemsAreKept) {
  std::string data;
  for (int i = 1; i <= 130; ++i) data += "i" + std::to_string(i) + "=" + std::to_string(i) + "&";
  data += "x=%";  // never reached: items after the 128th are not even decoded
  zel::gateway::FormItems form;
  int error = 0;
  // The lone percent in the last item would give kDecode if it were decoded, so kOk proves that
  // splitting stopped before it.
  ASSERT_EQ(zel::gateway::splitFormData(data.c_str(), form, error), SplitResult::kOk);
  ASSERT_EQ(form.count, zel::kFormItemMax);
  EXPECT_STREQ(form.items[127].name, "i128");
  EXPECT_STREQ(form.items[127].value, "128");
}

// --- form data ----------------------------------------------------------------

struct ReadCase {
  const char* what;
  // No value is passed on as a null pointer, as for an unset query string. That differs from an
  // empty string, and both must lead to the same default.
  std::optional<std::string> query;
  std::string body;
  zel::gateway::ReadResult result;
  std::string data;
};

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

// A temporary file stands in for standard input. The body is written by its size, so a zero byte
// inside it survives, and the rewind is needed both to read from the start and to switch the
// stream from writing to reading.
TEST_P(ReadTable, Reads) {
  const ReadCase& c = GetParam();
  FILE* in = std::tmpfile();
  ASSERT_NE(in, nullptr);
  std::fwrite(c.body.data(), 1, c.body.size(), in);
  std::rewind(in);
  std::string data;
  EXPECT_EQ(zel::gateway::readFormData(c.query ? c.query->c_str() : nullptr, in, data), c.result);
  // What the text holds after a refusal is not part of the check.
  if (c.result == zel::gateway::ReadResult::kOk) {
    EXPECT_EQ(data, c.data);
  }
  std::fclose(in);
}

using zel::gateway::ReadResult;
const size_t kMax = zel::kFormDataSize - 1;  // 36863 characters

// The limit holds for query and body together: 30000 + 6863 = 36863 passes, one more is refused. A
// query that is too long by itself has its own result. With no separator between the two, "x=1"
// and "nextcgi=k" run together, and a later split would give x the value "1nextcgi". The row with
// the zero byte passes the length 7, as the string would otherwise stop at "a=1".
const ReadCase kReadCases[] = {
    {"nothing at all", std::nullopt, "", ReadResult::kOk, "visitor"},
    {"empty query string", std::string(), "", ReadResult::kOk, "visitor"},
    {"query only", std::string("a=1"), "", ReadResult::kOk, "a=1"},
    {"body only", std::nullopt, "b=2", ReadResult::kOk, "b=2"},
    {"query then body, no separator", std::string("x=1"), "nextcgi=k", ReadResult::kOk, "x=1nextcgi=k"},
    {"query of 36863", many('q', kMax), "", ReadResult::kOk, many('q', kMax)},
    {"query of 36864", many('q', kMax + 1), "", ReadResult::kQueryTooLong, ""},
    {"body of 36863", std::nullopt, many('b', kMax), ReadResult::kOk, many('b', kMax)},
    {"body of 36864", std::nullopt, many('b', kMax + 1), ReadResult::kTooLong, ""},
    {"together 36863", many('q', 30000), many('b', kMax - 30000), ReadResult::kOk,
     many('q', 30000) + many('b', kMax - 30000)},
    {"together 36864", many('q', 30000), many('b', kMax + 1 - 30000), ReadResult::kTooLong, ""},
    {"body far beyond the limit", std::nullopt, many('b', 200000), ReadResult::kTooLong, ""},
    {"zero byte ends the text", std::nullopt, std::string("a=1\0b=2", 7), ReadResult::kOk, "a=1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadTable, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& p) { return caseName(p.index); });

// --- function table -------------------------------------------------------------

class TableFile : public ::testing::Test {
 protected:
  // Replaces the file with the given text and reads it into the shared table, so each check after
  // it concerns the latest call.
  zel::gateway::TableResult read(const std::string& text) {
    zt::writeFile(path_, text);
    return zel::gateway::readFunctionTable(path_.c_str(), table_);
  }
  // Must stay ahead of the path, which is built from it when the members are initialised in order
  // of declaration.
  zt::TempHome home_;
  std::string path_ = home_.path("cgibin/zelCgiConf.txt");
  zel::gateway::FunctionTable table_;
};

std::string rows(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += "k" + std::to_string(i) + ",f" + std::to_string(i) + ",lib.so\n";
  return t;
}

TEST_F(TableFile, RowsCommentsAndBlankLines) {
  ASSERT_EQ(read("# comment\n\nlogon,userLogon,webApl.so\n menu, returnMenu ,./webApl.so\n"),
            zel::gateway::TableResult::kOk);
  ASSERT_EQ(table_.count, 2);
  EXPECT_STREQ(table_.rows[0].key, "logon");
  EXPECT_STREQ(table_.rows[0].function, "userLogon");
  EXPECT_STREQ(table_.rows[0].library, "webApl.so");
  // The space stays part of the key, so a request for "menu" would not find this row.
  EXPECT_STREQ(table_.rows[1].key, " menu");  // no trimming
  EXPECT_STREQ(table_.rows[1].function, " returnMenu ");
  EXPECT_STREQ(table_.rows[1].library, "./webApl.so");
}

TEST_F(TableFile, MissingFile) {
  EXPECT_EQ(zel::gateway::readFunctionTable(home_.path("cgibin/none.txt").c_str(), table_),
            zel::gateway::TableResult::kOpenFailed);
}

// With the table full, comments and blank lines must still be skipped and not be counted as row
// 101.
TEST_F(TableFile, HundredRowsWithCommentsAfterThemFit) {
  EXPECT_EQ(read(rows(100) + "# one\n#two\n\n"), zel::gateway::TableResult::kOk);
  EXPECT_EQ(table_.count, 100);
}

TEST_F(TableFile, HundredAndFirstRowFails) { EXPECT_EQ(read(rows(101)), zel::gateway::TableResult::kTooManyRows); }

TEST_F(TableFile, LibraryPathOf63WithLineFeed) {
  ASSERT_EQ(read("k,f," + many('p', 63) + "\n"), zel::gateway::TableResult::kOk);
  EXPECT_EQ(std::string(table_.rows[0].library), many('p', 63));
}

// Without the line feed the end of the text closes the field, which costs one character: 63 fit
// before a line feed, 62 without one. Form names follow the same pattern.
TEST_F(TableFile, LibraryPathOf63OnALastLineWithoutLineFeed) {
  EXPECT_EQ(read("k,f," + many('p', 63)), zel::gateway::TableResult::kCutFailed);
}

TEST_F(TableFile, LibraryPathOf62OnALastLineWithoutLineFeed) {
  ASSERT_EQ(read("k,f," + many('p', 62)), zel::gateway::TableResult::kOk);
  EXPECT_EQ(std::string(table_.rows[0].library), many('p', 62));
}

TEST_F(TableFile, KeyOf32Fails) { EXPECT_EQ(read(many('k', 32) + ",f,l\n"), zel::gateway::TableResult::kCutFailed); }

TEST_F(TableFile, FunctionNameOf31Fits) {
  ASSERT_EQ(read("k," + many('f', 31) + ",l\n"), zel::gateway::TableResult::kOk);
  EXPECT_EQ(std::string(table_.rows[0].function), many('f', 31));
}

// If the carriage return stayed, the library's name would end in it and the second line would no
// longer be blank.
TEST_F(TableFile, WindowsLineEndsReadAsInTextMode) {
  ASSERT_EQ(read("# c\r\n\r\nk,f,lib.so\r\n"), zel::gateway::TableResult::kOk);
  ASSERT_EQ(table_.count, 1);
  EXPECT_STREQ(table_.rows[0].library, "lib.so");
}

TEST_F(TableFile, LongLineIsReadAsSeveralLines) {
  // 300 characters: the first 255 are one row, the rest a second one.
  ASSERT_EQ(read("a,b," + many('c', 296) + "\n"), zel::gateway::TableResult::kCutFailed);
  // The "#" and 254 characters fill the first piece of 255 exactly, so the comment ends there and
  // "x,f,l" is read as a row of its own. In the call before, the first piece leaves 251 characters
  // for the library, far over its 63.
  ASSERT_EQ(read("#" + many('c', 254) + "x,f,l\n"), zel::gateway::TableResult::kOk);
  ASSERT_EQ(table_.count, 1);
  EXPECT_STREQ(table_.rows[0].key, "x");
}

// The search takes the first row that matches and compares the whole key exactly, so case and a
// trailing space both count. The null check comes first because the next lines follow the pointer.
TEST_F(TableFile, FirstOfTwoEqualKeysAndExactCase) {
  ASSERT_EQ(read("k,first,a.so\nk,second,b.so\nK,upper,c.so\n"), zel::gateway::TableResult::kOk);
  ASSERT_NE(zel::gateway::findFunction(table_, "k"), nullptr);
  EXPECT_STREQ(zel::gateway::findFunction(table_, "k")->function, "first");
  EXPECT_STREQ(zel::gateway::findFunction(table_, "K")->function, "upper");
  EXPECT_EQ(zel::gateway::findFunction(table_, "k "), nullptr);
}

// --- waiting-room page ------------------------------------------------------------

TEST(WaitingRoom, ShiftJisBytes) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  zel::gateway::writeWaitingRoom(out);
  std::rewind(out);
  std::string got;
  char buf[1024];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) got.append(buf, n);
  std::fclose(out);
  EXPECT_EQ(got, expectedWaitingRoom());
  // States two bytes outright, without relying on the helper that supplies the expected page. The
  // second byte, 0x40, is "@" in ASCII, so only the pair together is the space.
  EXPECT_NE(got.find("<p>\x81\x40</p>\n"), std::string::npos);  // the full-width space
}

// --- refusal page of a form that is no Shift_JIS ------------------------------

std::string refusedPage(int place, const char* name) {
  // Writes the page the way the name would be shown, passing it through showableItemName first. A
  // function that returns a value cannot use ASSERT, so a failed file gives a text that matches no
  // expected page.
  FILE* out = std::tmpfile();
  if (out == nullptr) return "no file";
  zel::gateway::writeFormRefusedPage(out, place, zel::gateway::showableItemName(name));
  std::rewind(out);
  std::string got;
  char buf[1024];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) got.append(buf, n);
  std::fclose(out);
  return got;
}

// Only the pieces with Japanese text go through the conversion, the others being plain ASCII. The
// blank line after the two header lines ends the CGI header and belongs to the expected bytes.
std::string expectedRefusedPage(const std::string& line) {
  return "Status: 400 Bad Request\n"
         "Content-type: text/html; charset=Shift_JIS\n\n"
         "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
         "<HTML><HEAD><meta CONTENT=\"text/html;charset=shift_jis\" HTTP-EQUIV=\"Content-Type\">\n"
         "<TITLE>ZEL INPUT</TITLE>\n"
         "</HEAD><BODY bgcolor=\"#99FF99\"><p>CGI GATE</p>\n" +
         zt::sjis(line + "<br>\n入力し直してください。<br>\n") +
         "<form method=\"POST\" action=\"/cgi-bin/zelFirstPage.cgi\">\n"
         "<input type=\"hidden\" value=\"retry\" name=\"visitor\">\n" +
         zt::sjis("<input type=\"submit\" value=\"戻る\" name=\"B1\">\n") +
         "</form>\n"
         "</BODY>\n"
         "</HTML>\n";
}

// The place appears in the page as given, already counted from 1, with nothing added.
TEST(FormRefused, NamesAPlainItemByNameAndPlace) {
  EXPECT_EQ(refusedPage(2, "memberid"),
            expectedRefusedPage("入力項目「memberid」(2番目)に、文字として読めないデータがあります。"));
}

// A name that is not plain ASCII never reaches the page: only its place.
TEST(FormRefused, OtherNamesOnlyByPlace) {
  // A lone lead byte, a name with a markup character, a complete Shift_JIS character and an empty
  // name all get the same page. "a<b" is ASCII, but its "<" would act as markup in the page.
  for (const char* name : {"\x82", "a<b", "\x93\xfa", ""}) {
    EXPECT_EQ(refusedPage(7, name), expectedRefusedPage("7番目の入力項目に、文字として読めないデータがあります。"))
        << name;
  }
}

// A persistent process's table: one look at the file decides whether it is
// read again. Explicit change times make the cases independent of the file
// system's clock granularity.
TEST(KeptTable, ReadAgainExactlyWhenTheFileChanged) {
  zt::TempHome home;
  const std::string path = home.path("cgibin/zelCgiConf.txt");
  const auto write = [&](const std::string& text, time_t changed) {
    ASSERT_TRUE(zt::writeFile(path, text));
    const timespec times[2] = {{changed, 0}, {changed, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  zel::gateway::KeptFunctionTable kept;
  const auto firstKey = [&]() -> std::string {
    if (kept.load(path.c_str()) != zel::gateway::TableResult::kOk) return "<failed>";
    return kept.table().count > 0 ? kept.table().rows[0].key : "<empty>";
  };
  write("a,f,l\n", 1000);
  EXPECT_EQ(firstKey(), "a");
  // Same file, size and change time: the kept table stands.
  write("b,f,l\n", 1000);
  EXPECT_EQ(firstKey(), "a");
  write("b,f,l\n", 1001);
  EXPECT_EQ(firstKey(), "b");
  // Replaced by a rename: another file, though size and time are the same.
  const std::string other = home.path("cgibin/new.txt");
  ASSERT_TRUE(zt::writeFile(other, "c,f,l\n"));
  const timespec times[2] = {{1001, 0}, {1001, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(firstKey(), "c");
  // A table that fails is not kept: it fails at every request.
  write(rows(101), 1002);
  EXPECT_EQ(kept.load(path.c_str()), zel::gateway::TableResult::kTooManyRows);
  EXPECT_EQ(kept.load(path.c_str()), zel::gateway::TableResult::kTooManyRows);
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_EQ(kept.load(path.c_str()), zel::gateway::TableResult::kOpenFailed);
  write("d,f,l\n", 1002);
  EXPECT_EQ(firstKey(), "d");
}

}  // namespace
