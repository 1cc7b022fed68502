// CsvFile: where a file may be opened, and the bytes a line becomes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "csv_file.h"
#include "test_support.h"

namespace {

using zel::csv::CsvFile;
using zel::csv::OpenResult;

// Tests CsvFile on real files in a temporary installation. The path tests build folders, links and
// FIFOs, then check which opens succeed and that refused ones leave nothing behind. The write
// tests open a file, append lines and compare the bytes on disk. One CsvFile serves a whole test,
// so reopening and closing are exercised along the way.
class CsvFileTest : public ::testing::Test {
 protected:
  std::string data(const std::string& rel) { return home.path("data/" + rel); }
  zt::TempHome home;
  // Members are initialized in order of declaration, so home must stay above file, which takes its
  // data folder from home's root.
  CsvFile file{zel::csv::dataFolder(home.root())};
};

TEST_F(CsvFileTest, WhereFilesMayBeOpened) {
  ASSERT_EQ(::mkdir(data("sub").c_str(), 0755), 0);
  // inner leads to a folder within data and outer to conf beside it, so the cases tell a harmless
  // link from one that leaves the data folder. link.csv points at a file that does not exist yet.
  ASSERT_EQ(::symlink(data("sub").c_str(), data("inner").c_str()), 0);
  ASSERT_EQ(::symlink(home.path("conf").c_str(), data("outer").c_str()), 0);
  ASSERT_EQ(::symlink(data("t.csv").c_str(), data("link.csv").c_str()), 0);
  ASSERT_EQ(::mkfifo(data("fifo").c_str(), 0644), 0);
  // kRefused marks a path that breaks the rules; kFailed marks one that could not be opened. A
  // missing folder gives kFailed even outside data, as data2/x.csv shows.
  struct Case {
    std::string path;
    OpenResult result;
  } cases[] = {
      {data("a.csv"), OpenResult::kOpened},
      {data("sub/b.csv"), OpenResult::kOpened},
      {data("sub/../c.csv"), OpenResult::kOpened},
      {data("inner/d.csv"), OpenResult::kOpened},  // a link that stays inside
      {home.path("data//e.csv"), OpenResult::kOpened},
      {home.path("conf/x.csv"), OpenResult::kRefused},
      {data("../conf/x.csv"), OpenResult::kRefused},
      {data("outer/x.csv"), OpenResult::kRefused},
      {home.path("data2/x.csv"), OpenResult::kFailed},  // no such folder
      {data("link.csv"), OpenResult::kRefused},
      {data("."), OpenResult::kRefused},
      {data(".."), OpenResult::kRefused},
      {data(""), OpenResult::kRefused},
      {"relative.csv", OpenResult::kRefused},
      {"", OpenResult::kRefused},
      {"/x.csv", OpenResult::kRefused},
      {data("missing/x.csv"), OpenResult::kFailed},
      {data("sub"), OpenResult::kFailed},   // a folder
      {data("fifo"), OpenResult::kFailed},  // no reader: not opened, and no hang
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file.open(c.path.c_str()), c.result);
    EXPECT_EQ(file.isOpen(), c.result == OpenResult::kOpened);
    file.close();
  }
  EXPECT_FALSE(zt::fileExists(home.path("conf/x.csv")));
  // Following link.csv would have created its target t.csv, so its absence shows the link was not
  // followed.
  EXPECT_FALSE(zt::fileExists(data("t.csv")));
}

TEST_F(CsvFileTest, FifoWithAReaderIsRefused) {
  ASSERT_EQ(::mkfifo(data("fifo").c_str(), 0644), 0);
  // Without O_NONBLOCK this open would wait for a writer. With a reader present, a non-blocking
  // open for writing can succeed, so the FIFO has to be recognized by its type.
  int reader = ::open(data("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(file.open(data("fifo").c_str()), OpenResult::kRefused);
  ::close(reader);
}

TEST_F(CsvFileTest, WithoutInstallationRootNothingOpens) {
  CsvFile none{zel::csv::dataFolder("")};
  // Either kRefused or kFailed will do here; what counts is that no file is opened or created.
  EXPECT_NE(none.open(data("a.csv").c_str()), OpenResult::kOpened);
  EXPECT_FALSE(zt::fileExists(data("a.csv")));
}

TEST_F(CsvFileTest, LinesInTextMode) {
  struct Case {
    std::string line;
    // The count handed to appendLine, which may be less than the line's size: "abcdef" with 3
    // writes only "abc" and the line end.
    size_t n;
    std::string written;
  } cases[] = {
      {"", 0, "\r\n"},
      {"a,b", 3, "a,b\r\n"},
      {"a\nb", 3, "a\r\nb\r\n"},
      {"a\n", 2, "a\r\n\r\n"},
      {"\n\n", 2, "\r\n\r\n\r\n"},
      {"a\rb", 3, "a\rb\r\n"},
      {std::string("ab\0cd", 5), 5, "ab\r\n"},
      {"abcdef", 3, "abc\r\n"},  // never beyond n
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ::unlink(data("t.csv").c_str());
    // The previous case's file was just removed; since opening appends, its bytes would otherwise
    // precede this case's.
    ASSERT_EQ(file.open(data("t.csv").c_str()), OpenResult::kOpened);
    EXPECT_TRUE(file.appendLine(c.line.data(), c.n));
    // Flushed at once: readable before the close.
    EXPECT_EQ(zt::readFile(data("t.csv")), c.written);
    file.close();
  }
}

TEST_F(CsvFileTest, AppendsAfterExistingContentAndReopens) {
  ASSERT_TRUE(zt::writeFile(data("t.csv"), "old\r\n"));
  ASSERT_EQ(file.open(data("t.csv").c_str()), OpenResult::kOpened);
  EXPECT_TRUE(file.appendLine("new", 3));
  ASSERT_EQ(file.open(data("u.csv").c_str()), OpenResult::kOpened);  // closes t.csv
  EXPECT_TRUE(file.appendLine("u", 1));
  file.close();
  EXPECT_EQ(zt::readFile(data("t.csv")), "old\r\nnew\r\n");
  EXPECT_EQ(zt::readFile(data("u.csv")), "u\r\n");
}

TEST_F(CsvFileTest, NewFilesFollowTheUmask) {
  // Pinned so that the result does not depend on the caller's umask: 0666 under 022 gives 0644.
  mode_t old = ::umask(022);
  ASSERT_EQ(file.open(data("m.csv").c_str()), OpenResult::kOpened);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(data("m.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(CsvFileTest, AFailedWriteIsReported) {
  ASSERT_EQ(file.open(data("t.csv").c_str()), OpenResult::kOpened);
  EXPECT_TRUE(file.appendLine("fits", 4));
  // A file size limit stands in for a full disk.
  struct sigaction ignore {
  }, saved{};
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
  // appendLine can report.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // "fits" and its line end take 6 bytes, so 10 remain under the limit, too few for the 42 bytes
  // of the next line. Only the soft limit is lowered, so it can be raised again without
  // privileges.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The result is kept and checked later because the limit covers all files this process writes,
  // including any test output sent to a file.
  bool wrote = file.appendLine("0123456789012345678901234567890123456789", 40);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_FALSE(wrote);
  EXPECT_TRUE(file.appendLine("ok", 2));  // the stream is usable again
}

}  // namespace
