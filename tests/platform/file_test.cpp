// Files replaced whole and copied through a temporary: the result tells a
// temporary that could not be made from a write or rename that failed, the
// mode is exact whatever the umask, and no temporary is ever left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plat_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(077); }
  void TearDown() override { ::umask(oldMask_); }
  std::string path(const std::string& rel) const { return home_.path("data/" + rel); }
  zt::TempHome home_;
  mode_t oldMask_ = 0;
};

TEST_F(FileTest, ReplaceWritesTheBytesWithTheExactMode) {
  using plat::Durability;
  struct Case {
    const char* what;
    std::string bytes;
    unsigned mode;
    Durability durability;
  };
  const Case cases[] = {
      {"new file", "one\n", 0644, Durability::kPlain},
      {"replaced, shorter", "2", 0600, Durability::kDurable},
      {"empty", "", 0640, Durability::kPlain},
      {"binary", std::string("\0\xff\r\n", 4), 0644, Durability::kDurable},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(plat::replaceFile(path("f"), c.bytes, c.mode, c.durability), plat::ReplaceResult::kDone) << c.what;
    EXPECT_EQ(zt::readFile(path("f")), c.bytes) << c.what;
    EXPECT_EQ(modeOf(path("f")), c.mode) << c.what << ": the umask 077 takes nothing away";
    EXPECT_EQ(namesIn(home_.path("data")), std::vector<std::string>{"f"}) << c.what;
  }
}

TEST_F(FileTest, ReplaceTellsCreateFromWriteFailures) {
  errno = 0;
  EXPECT_EQ(plat::replaceFile(path("missing/f"), "x", 0644), plat::ReplaceResult::kCreateFailed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(plat::replaceFileWhole(path("missing/f"), "x"));

  // A folder in the file's place: the temporary is written, the rename fails.
  fs::create_directory(path("dir"));
  zt::writeFile(path("dir/inside"), "kept");
  errno = 0;
  EXPECT_EQ(plat::replaceFile(path("dir"), "x", 0644), plat::ReplaceResult::kWriteFailed);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(zt::readFile(path("dir/inside")), "kept");
  EXPECT_EQ(namesIn(home_.path("data")), std::vector<std::string>{"dir"}) << "no temporary left behind";
}

TEST_F(FileTest, CopyKeepsBytesAndModeAndReplacesTheTarget) {
  std::string bytes(200000, 'b');  // several read blocks
  bytes[12345] = '\0';
  zt::writeFile(path("from"), bytes);
  ASSERT_EQ(::chmod(path("from").c_str(), 0750), 0);
  zt::writeFile(path("to"), "old contents");

  ASSERT_TRUE(plat::copyFileReplacing(path("from"), path("to")));
  EXPECT_EQ(zt::readFile(path("to")), bytes);
  EXPECT_EQ(modeOf(path("to")), 0750u);

  EXPECT_FALSE(plat::copyFileReplacing(path("nothing"), path("to")));
  EXPECT_EQ(zt::readFile(path("to")), bytes) << "a failed copy leaves the target alone";
  EXPECT_FALSE(plat::copyFileReplacing(path("from"), path("missing/to")));
  EXPECT_EQ(namesIn(home_.path("data")), (std::vector<std::string>{"from", "to"}));
}

// The line reader gives what the C library's line read gives, piece for
// piece, whatever the buffer: lines that fit, longer ones cut, a last line
// without a line feed, lines longer than the reader's own block.
TEST_F(FileTest, LineReaderCutsLinesAsTheCLibraryDoes) {
  const std::string texts[] = {"", "one\n\ntwo\r\n#three", "x\n",
                               std::string(5000, 'a') + "\nb\n" + std::string(9000, 'c'),
                               std::string("nul\0inside\n", 12)};
  for (const std::string& text : texts) {
    zt::writeFile(path("lines"), text);
    for (size_t size : {2, 3, 7, 256, 8192}) {
      std::vector<std::string> expected, got;
      std::vector<char> line(size);
      FILE* f = std::fopen(path("lines").c_str(), "r");
      ASSERT_NE(f, nullptr);
      while (std::fgets(line.data(), static_cast<int>(size), f) != nullptr) expected.emplace_back(line.data());
      std::fclose(f);
      plat::LineReader reader;
      ASSERT_TRUE(reader.open(path("lines")));
      while (reader.next(line.data(), size)) got.emplace_back(line.data());
      EXPECT_EQ(got, expected) << "size " << size << ", text of " << text.size() << " bytes";
    }
  }
  plat::LineReader missing;
  errno = 0;
  EXPECT_FALSE(missing.open(path("none")));
  EXPECT_EQ(errno, ENOENT);
  char line[8];
  EXPECT_FALSE(missing.next(line, sizeof line));
}

}  // namespace
