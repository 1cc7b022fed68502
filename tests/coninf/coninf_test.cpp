// The connection-information file: writer, reader, and the setConInf tool.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coninf_layout.h"
#include "test_run.h"
#include "test_support.h"
#include "zel_coninf.h"

namespace {

// Checks the connection file from both ends: direct calls to the writer and reader, and runs of
// the setConInf program whose result is read back through the same reader. Each test that writes a
// file does so below a temporary home. The four texts travel as Fields, in the order database,
// user, password, connection, which is also the field numbering 0 to 3 of the layout helpers.
// Damaged files are built by changing bytes of a good file or by filling a small buffer, so those
// tests depend on the layout as well as on the functions.
struct Fields {
  std::string db, user, pw, conn;
};

struct ReadBack {
  int rc = 99;
  Fields f;
};

// The fields are copied only when the return code is 0. After a failed read they stay empty, so a
// test that expects an empty field needs a second check to tell the two apart.
ReadBack readBack(const std::string& path) {
  char b[4][zel::kConInfFieldBufSize];
  ReadBack r;
  r.rc = zel::getConInf(path.c_str(), b[0], b[1], b[2], b[3]);
  if (r.rc == 0) r.f = {b[0], b[1], b[2], b[3]};
  return r;
}

std::string setConInf() { return zt::binDir() + "/setConInf"; }
std::string confFile(const zt::TempHome& h) { return h.path(zel::kConInfRelPath); }

// The path's length counts towards the size along with the four fields. For "zel", "zel",
// "secret", "03" the sum is the path plus 14, times twice the stride: the characters lie in the
// first half, the length bytes in the second.
size_t expectedSize(const std::string& path, const Fields& f) {
  return 2 * zel::coninf::kStride * (path.size() + f.db.size() + f.user.size() + f.pw.size() + f.conn.size());
}

TEST(ConInfFile, RoundTripTable) {
  zt::TempHome home;
  const std::string path = confFile(home);
  const std::string s31(31, 'x');
  // 31 characters is the longest field accepted. The connection is plain text at this level, so "7
  // and more" comes back whole; turning it into a number is left to setConInf.
  const std::vector<Fields> cases = {
      {"zel", "zel", "secret", "03"}, {"", "", "", ""},
      {s31, s31, s31, "10"},          {"db,with;odd chars", "\xff\x01user", zt::sjis("パスワード"), "7 and more"},
      {"a", "", "p w", "01"},
  };
  // Every round writes to the same path, and some rounds are shorter than the one before (14 field
  // characters, then none), so the size check also shows that no tail of the old file remains.
  for (const auto& c : cases) {
    ASSERT_EQ(zel::writeConInf(path.c_str(), c.db, c.user, c.pw, c.conn, 12345), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), expectedSize(path, c));
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the password";
    ReadBack r = readBack(path);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.f.db, c.db);
    EXPECT_EQ(r.f.user, c.user);
    EXPECT_EQ(r.f.pw, c.pw);
    EXPECT_EQ(r.f.conn, c.conn);
  }
  // Nothing but the file itself is left in the folder.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(home.path("conf"))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(ConInfFile, FieldsLayoutAndFillerSeed) {
  zt::TempHome home;
  const std::string path = confFile(home);
  ASSERT_EQ(zel::writeConInf(path.c_str(), "AB", "u", "", "05", 1), 0);
  std::string a = zt::readFile(path);
  ASSERT_EQ(a.size(), expectedSize(path, {"AB", "u", "", "05"}));
  namespace c = zel::coninf;
  // The position of a length byte depends on the total file size, so it has to be computed from
  // the real size. The four values are the lengths of "AB", "u", "" and "05".
  EXPECT_EQ(static_cast<unsigned char>(a[c::lengthPos(a.size(), 0)]), 2);
  EXPECT_EQ(static_cast<unsigned char>(a[c::lengthPos(a.size(), 1)]), 1);
  EXPECT_EQ(static_cast<unsigned char>(a[c::lengthPos(a.size(), 2)]), 0);
  EXPECT_EQ(static_cast<unsigned char>(a[c::lengthPos(a.size(), 3)]), 2);
  // A stored character is the clear one minus its field's shift. The sum is cut back to one byte,
  // so a value that wraps still compares correctly.
  EXPECT_EQ(static_cast<unsigned char>(a[c::charPos(0, 1)] + c::shift(0)), 'B');
  EXPECT_EQ(static_cast<unsigned char>(a[c::charPos(3, 0)] + c::shift(3)), '0');
  // The clear text appears nowhere; another seed changes only filler.
  EXPECT_EQ(a.find("AB"), std::string::npos);
  // Only the seed differs from the first call, so any difference between the two files comes from
  // it.
  ASSERT_EQ(zel::writeConInf(path.c_str(), "AB", "u", "", "05", 2), 0);
  std::string b = zt::readFile(path);
  EXPECT_NE(a, b);
  EXPECT_EQ(readBack(path).f.db, "AB");
}

TEST(ConInfFile, WriterRefusesLongFieldAndMissingFolder) {
  zt::TempHome home;
  const std::string path = confFile(home);
  // The length is checked before anything is created: 32 is one too many, and no file appears.
  EXPECT_EQ(zel::writeConInf(path.c_str(), std::string(32, 'a'), "", "", "01", 1), zel::kConInfWriteBadField);
  EXPECT_FALSE(zt::fileExists(path));
  EXPECT_EQ(zel::writeConInf(home.path("nofolder/coninf.dat").c_str(), "a", "b", "c", "01", 1),
            zel::kConInfWriteCreateFailed);
}

// Files that no writer produces: reported as a read failure, never read
// outside the buffer (the sanitizer build watches that).
TEST(ConInfFile, ReaderRejectsDamagedFiles) {
  zt::TempHome home;
  const std::string path = confFile(home);
  ASSERT_EQ(zel::writeConInf(path.c_str(), "zel", "user", "pw", "02", 7), 0);
  const std::string good = zt::readFile(path);
  const size_t n = good.size();
  namespace c = zel::coninf;

  // Each call starts from a fresh copy of the good file, so exactly one byte is wrong per case.
  auto withByte = [&](size_t pos, unsigned char v) {
    std::string s = good;
    s[pos] = static_cast<char>(v);
    return s;
  };
  // A 20-byte file: length bytes at 11..14, characters must lie below 10.
  auto tiny = [](size_t field, unsigned char len) {
    std::string s(20, '\0');
    s[c::lengthPos(20, field)] = static_cast<char>(len);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"one byte", "x"},
      {"too short for the length bytes", std::string(8, '\0')},
      {"length above 31", withByte(c::lengthPos(n, 2), 32)},
      {"length 255", withByte(c::lengthPos(n, 0), 255)},
      {"length past the first half", tiny(1, 2)},
      {"length past the end", tiny(3, 31)},
      {"cut in the middle", good.substr(0, n / 2 + 2)},
  };
  for (const auto& cs : cases) {
    ASSERT_TRUE(zt::writeFile(path, cs.bytes));
    EXPECT_EQ(readBack(path).rc, zel::kConInfReadFailed) << cs.what;
  }
  // The same small file with lengths that fit is read.
  ASSERT_TRUE(zt::writeFile(path, tiny(0, 1)));
  ReadBack r = readBack(path);
  ASSERT_EQ(r.rc, 0);
  // Only the length is checked, because the character itself is decoded from a zero byte.
  EXPECT_EQ(r.f.db.size(), 1u);
  EXPECT_EQ(r.f.conn, "");
}

TEST(ConInfFile, ReaderOpenAndSizeFailures) {
  zt::TempHome home;
  EXPECT_EQ(readBack(home.path("conf/missing.dat")).rc, zel::kConInfOpenFailed);
  // A folder gets past the open and fails at the size step, which gives it a return code of its
  // own.
  EXPECT_EQ(readBack(home.path("conf")).rc, zel::kConInfSizeFailed);

  const std::string path = confFile(home);
  ASSERT_EQ(zel::writeConInf(path.c_str(), "zel", "user", "pw", "02", 7), 0);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file, not to the process, so this descriptor blocks the reader's own
  // open just as another program would. The reader must fail at once: waiting would hang the test,
  // since the same thread holds the lock.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(readBack(path).rc, zel::kConInfOpenFailed) << "held by another program";
  // This is the only descriptor of that open file, so closing it drops the lock.
  close(fd);
  EXPECT_EQ(readBack(path).rc, 0);
}

TEST(ConInfFile, SameFieldsUnderRootsOfDifferentLength) {
  zt::TempHome a;
  const std::string pathA = confFile(a);
  const std::string pathB = a.path("conf/longer-name-of-the-same-file.dat");
  ASSERT_EQ(zel::writeConInf(pathA.c_str(), "db", "u", "p", "04", 1), 0);
  ASSERT_EQ(zel::writeConInf(pathB.c_str(), "db", "u", "p", "04", 1), 0);
  // Fields and seed are equal, so the sizes differ through the path length alone, and the length
  // bytes sit at different positions in the two files.
  EXPECT_NE(zt::readFile(pathA).size(), zt::readFile(pathB).size());
  EXPECT_EQ(readBack(pathA).f.conn, "04");
  EXPECT_EQ(readBack(pathB).f.conn, "04");
  EXPECT_EQ(readBack(pathB).f.db, "db");
}

TEST(ConInfLeadingNumber, Table) {
  const std::vector<std::pair<const char*, long>> cases = {
      {"3", 3},   {"10", 10}, {"07", 7},  {"7abc", 7},   {"  +5", 5},
      {"-3", -3}, {"", 0},    {"abc", 0}, {"\t12x", 12}, {"99999999999999999999", 1000000000L * 10 + 9},
  };
  for (const auto& [text, value] : cases) {
    long v = zel::conInfLeadingNumber(text);
    // Only the 20-digit row comes here. Its table value, 10000000009, is a marker for the looser
    // check, not the expected result: anything above 10 is enough to be refused as a connection
    // number.
    if (value > 1000000000L) {
      EXPECT_GT(v, 10) << text;  // saturated, still out of range
    } else {
      EXPECT_EQ(v, value) << text;
    }
  }
}

const std::string kUsage =
    "parameter error!\n"
    "parameter 1.Database\n"
    "          2.UserName\n"
    "          3.Password\n"
    "          4.Connection(1,2,3,...,10)\n";

TEST(SetConInf, StoresConnectionAsTwoDigits) {
  zt::TempHome home;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3", "03"}, {"10", "10"}, {"7 workers", "07"}, {" +1", "01"}, {"09", "09"}};
  // The leading number is stored with two digits: "7 workers" gives 7 and then "07", while "09" is
  // read as decimal 9.
  for (const auto& [arg, stored] : cases) {
    auto r = zt::runProgram(setConInf(), {"zeldb", "zel", "pw,;'\"", arg});
    EXPECT_EQ(r.exitCode, 0) << arg;
    EXPECT_EQ(r.err, "") << arg;
    EXPECT_EQ(r.out, "") << arg;
    ReadBack b = readBack(confFile(home));
    ASSERT_EQ(b.rc, 0) << arg;
    EXPECT_EQ(b.f.db, "zeldb");
    EXPECT_EQ(b.f.user, "zel");
    EXPECT_EQ(b.f.pw, "pw,;'\"");
    EXPECT_EQ(b.f.conn, stored) << arg;
  }
  struct stat st;
  ASSERT_EQ(stat(confFile(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SetConInf, BadArgumentsPrintUsageAndTouchNothing) {
  zt::TempHome home;
  ASSERT_EQ(zel::writeConInf(confFile(home).c_str(), "old", "old", "old", "02", 1), 0);
  const std::string before = zt::readFile(confFile(home));
  const std::string s32(32, 'a');
  // With three arguments the last one is the connection, so "pw" there counts as 0, like "abc" and
  // "". The accepted range is 1 to 10.
  const std::vector<std::vector<std::string>> cases = {
      {"db", "user", "pw"},        {"db", "user", "pw", "3", "extra"}, {},
      {"db", "user", "pw", "0"},   {"db", "user", "pw", "11"},         {"db", "user", "pw", "-3"},
      {"db", "user", "pw", "abc"}, {"db", "user", "pw", ""},           {s32, "user", "pw", "3"},
      {"db", s32, "pw", "3"},      {"db", "user", s32, "3"},
  };
  for (const auto& args : cases) {
    auto r = zt::runProgram(setConInf(), args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kUsage) << args.size();
    EXPECT_EQ(zt::readFile(confFile(home)), before);
  }
  // The argument check comes before ZEL_HOME.
  auto r = zt::runProgram(setConInf(), {"db"}, "", {{"ZEL_HOME", zt::kUnsetEnv}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kUsage);
}

// The password "-" or left out is the first line of standard input (the
// terminal, without echo, for a person).
TEST(SetConInf, PasswordFromStandardInput) {
  zt::TempHome home;
  const std::string s31(31, 'c');
  struct Case {
    std::vector<std::string> args;
    // The line ends at LF, CR LF or the end of the input, and the rest is ignored: "pw2\r\nrest"
    // gives "pw2". A lone line end is a valid empty password, but no input at all is refused, as
    // are 32 characters.
    std::string input;
    std::string stored;  // empty: usage, file untouched
  } const cases[] = {
      {{"db", "u", "-", "4"}, "in Put,pw\n", "in Put,pw"},
      {{"db", "u", "4"}, "pw2\r\nrest", "pw2"},
      {{"db", "u", "4"}, s31, s31},
      {{"db", "u", "-", "4"}, "\n", ""},
      {{"db", "u", "-", "4"}, "", "(usage)"},
      {{"db", "u", "-", "4"}, s31 + "x\n", "(usage)"},
      {{"db", "u", "-", "0"}, "pw\n", "(usage)"},
  };
  // The text "(usage)" marks a refused call; an empty stored text expects an empty password in the
  // file.
  for (const auto& c : cases) {
    // Written anew for each case, so "old" after a refusal proves that this call left the file
    // alone.
    ASSERT_EQ(zel::writeConInf(confFile(home).c_str(), "old", "old", "old", "02", 1), 0);
    auto r = zt::runProgram(setConInf(), c.args, c.input);
    // A refused call ends with the failure status.
    EXPECT_EQ(r.exitCode, c.stored == "(usage)" ? 1 : 0) << c.input;
    if (c.stored == "(usage)") {
      EXPECT_EQ(r.err, kUsage) << c.input;
      EXPECT_EQ(readBack(confFile(home)).f.pw, "old") << c.input;
      continue;
    }
    EXPECT_EQ(r.err, "") << c.input;
    ReadBack b = readBack(confFile(home));
    EXPECT_EQ(b.f.pw, c.stored) << c.input;
    // Also guards the empty-password case, where a failed read would give the same empty text.
    // "04" cannot come from the prepared file, which holds "02".
    EXPECT_EQ(b.f.conn, "04");
  }
}

TEST(SetConInf, LimitsOf31CharactersAndEmptyFields) {
  zt::TempHome home;
  const std::string s31(31, 'b');
  auto r = zt::runProgram(setConInf(), {s31, s31, s31, "1"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readBack(confFile(home)).f.pw, s31);
  // This file holds 95 field characters (three times 31, plus "01"), the next one only the 2 of
  // "02"; the path is the same.
  const size_t bigSize = zt::readFile(confFile(home)).size();
  r = zt::runProgram(setConInf(), {"", "", "", "2"});
  EXPECT_EQ(r.err, "");
  ReadBack b = readBack(confFile(home));
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.f.db, "");
  EXPECT_EQ(b.f.user, "");
  EXPECT_EQ(b.f.pw, "");
  EXPECT_EQ(b.f.conn, "02");
  EXPECT_LT(zt::readFile(confFile(home)).size(), bigSize) << "the whole file is replaced";
}

TEST(SetConInf, MissingHomeAndMissingConfFolder) {
  auto r = zt::runProgram(setConInf(), {"db", "u", "p", "1"}, "", {{"ZEL_HOME", zt::kUnsetEnv}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, zt::sjis("環境変数ZEL_HOMEが設定されていません。\n"));

  zt::TempHome home;
  std::filesystem::remove_all(home.path("conf"));
  r = zt::runProgram(setConInf(), {"db", "u", "p", "1"});
  EXPECT_EQ(r.exitCode, 1);
  // The message carries the full path and no line end, and the missing folder is not created.
  EXPECT_EQ(r.err, "CreateFile error![" + confFile(home) + "]");
  EXPECT_FALSE(zt::fileExists(home.path("conf")));

  // The root has 125 characters and the whole path 141; the message must show it uncut.
  const std::string longRoot = "/tmp/" + std::string(120, 'r');
  r = zt::runProgram(setConInf(), {"db", "u", "p", "1"}, "", {{"ZEL_HOME", longRoot}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "CreateFile error![" + longRoot + "/conf/coninf.dat]");
}

}  // namespace
