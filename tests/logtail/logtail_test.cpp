// logTail run as a real process; its standard error is read through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "zel_logtext_logtail.h"

namespace {

class Tail {
 public:
  explicit Tail(const std::vector<std::string>& args) {
    int p[2];
    // Both pipe ends close at exec; the copy that dup2 puts on descriptor 2 does not carry the
    // flag and stays open for logTail.
    if (pipe2(p, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(p[1], 2);
      // store owns the texts that argv points into, so it has to be complete before the pointers
      // are taken: growing it later could move them.
      std::vector<std::string> store{zt::binDir() + "/logTail"};
      store.insert(store.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& s : store) argv.push_back(s.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails; _exit leaves without running the exit handlers and stream
      // flushes inherited from the test process.
      _exit(127);
    }
    // Without this close the parent itself would hold a write end open, and read() would never see
    // the end of the output.
    close(p[1]);
    fd_ = p[0];
  }
  ~Tail() {
    // The guard matters because kill(-1, ...) signals every process it may reach; pid_ is -1 when
    // nothing was started or exited() has already reaped the child.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  // Collects output until `want` bytes came, the process closed its end, or time ran out.
  std::string read(size_t want, int timeoutMs = 3000) {
    // Each pass takes 20 ms off, however soon poll returns, so 300 ms unscaled means at most 15
    // passes. Output gathers in out_ across calls, so want counts from the start of the process.
    int64_t left = zt::scaled(timeoutMs);
    char buf[65536];
    while (out_.size() < want && left > 0) {
      pollfd pf{fd_, POLLIN, 0};
      if (poll(&pf, 1, 20) > 0) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        out_.append(buf, static_cast<size_t>(n));
      }
      left -= 20;
    }
    return out_;
  }
  bool exited(int timeoutMs = 3000) {
    // Setting pid_ to -1 also yields a nonzero value, which makes the condition true and keeps the
    // destructor from signalling a reaped process.
    return zt::waitUntil([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_ && (pid_ = -1); }, timeoutMs);
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

TEST(LogTail, WrongArgumentCountPrintsUsage) {
  const std::vector<std::vector<std::string>> cases = {{}, {"a", "b"}};
  for (const auto& args : cases) {
    Tail t(args);
    EXPECT_EQ(t.read(1000), zel::logtext::logtail::kParameterNG);
    EXPECT_TRUE(t.exited());
  }
}

TEST(LogTail, MissingFileReportsOpenFailure) {
  zt::TempHome home;
  std::string name = home.path("log/none.txt");
  Tail t({name});
  EXPECT_EQ(t.read(1000), zt::formatText(zel::logtext::logtail::kOpenNG, 2, name.c_str()));
  EXPECT_TRUE(t.exited());
}

TEST(LogTail, PrintsWholeChunkThenFollowsAppendedText) {
  zt::TempHome home;
  std::string name = home.path("log/zelLog.txt");
  std::string first(10240, 'x');
  first[10239] = '\n';
  ASSERT_TRUE(zt::writeFile(name, first));
  Tail t({name});
  EXPECT_EQ(t.read(first.size()), first);
  // Nothing more until the file grows.
  EXPECT_EQ(t.read(first.size() + 1, 300), first);

  // Another writer keeps the file open and appends; line ends pass unchanged.
  int w = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(w, 0);
  std::string more = "line one\r\nline two\nno end";
  ASSERT_EQ(write(w, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  EXPECT_EQ(t.read(first.size() + more.size()), first + more);
  close(w);
}

TEST(LogTail, StopsPrintingAChunkAtItsFirstZeroByte) {
  zt::TempHome home;
  std::string name = home.path("log/zero.txt");
  // The explicit length 7 keeps the zero byte and "def", which a plain C string would lose.
  ASSERT_TRUE(zt::writeFile(name, std::string("abc\0def", 7)));
  Tail t({name});
  EXPECT_EQ(t.read(7, 500), "abc");
}

TEST(LogTail, LongFileNameIsUsedInFull) {
  zt::TempHome home;
  std::string dir = home.path(std::string(100, 'd'));
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string name = dir + "/" + std::string(60, 'f') + ".txt";
  // The directory and file parts alone give 100 + 1 + 60 + 4 = 165 characters.
  ASSERT_GT(name.size(), 127u);
  ASSERT_TRUE(zt::writeFile(name, "hello"));
  Tail t({name});
  EXPECT_EQ(t.read(5), "hello");
}

}  // namespace
