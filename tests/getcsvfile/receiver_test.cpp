// zelGetCsvFile against raw peers: commands, files, bad lengths, stops and
// the records it writes to the system log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "csv_harness.h"
#include "zel_exit.h"
#include "zel_logrecord.h"
#include "zel_logtext_access.h"
#include "zel_logtext_getcsvfile.h"

namespace {

using csvt::header;
using csvt::message;
namespace logtext = zel::logtext::getcsvfile;

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.start()); }

  bool fileHolds(const std::string& path, const std::string& bytes) {
    return zt::waitUntil([&] { return zt::readFile(path) == bytes; }, 5000);
  }
  // A whole file on one connection, sent at once; the answers to its open
  // and close are read before the connection ends, as the bridge does (a
  // sender that closed at once would have the receiver's answer reset the
  // connection, and the rest of its bytes would be lost).
  void sendFile(const std::string& path, const std::vector<std::string>& lines,
                const std::string& answers = csvt::kAnswerOk + csvt::kAnswerOk) {
    csvt::Peer p;
    ASSERT_TRUE(p.ok());
    std::string bytes = message("OPENCSV_", path);
    for (const auto& l : lines) bytes += message("PUTCSV__", l);
    bytes += header("CLOSECSV", 0);
    ASSERT_TRUE(p.send(bytes));
    EXPECT_EQ(zt::readExactly(p.fd(), answers.size(), 5000), answers);
    EXPECT_TRUE(p.finish());
  }

  csvt::ReceiverRig rig;
};

TEST_F(ReceiverTest, LogsStartAndStopsOnFinish) {
  ASSERT_TRUE(rig.waitForLog(zel::kLogStartText));
  csvt::Peer p;
  ASSERT_TRUE(p.send(header("FINISH__", 0)));
  EXPECT_TRUE(rig.ended());
  EXPECT_TRUE(rig.waitForLog(zel::kLogStopText));
  EXPECT_EQ(rig.log(), (std::vector<std::string>{zel::kLogStartText, zel::kLogStopText}));
}

TEST_F(ReceiverTest, TwoFilesOnTwoConnections) {
  sendFile(rig.data("a.csv"), {"1,one", "2,two"});
  sendFile(rig.data("b.csv"), {"3,three"});
  EXPECT_TRUE(fileHolds(rig.data("a.csv"), "1,one\r\n2,two\r\n"));
  EXPECT_TRUE(fileHolds(rig.data("b.csv"), "3,three\r\n"));
  EXPECT_TRUE(rig.receiver().running());
}

TEST_F(ReceiverTest, AppendsToAnExistingFile) {
  ASSERT_TRUE(zt::writeFile(rig.data("old.csv"), "kept\r\n"));
  sendFile(rig.data("old.csv"), {"new"});
  EXPECT_TRUE(fileHolds(rig.data("old.csv"), "kept\r\nnew\r\n"));
}

TEST_F(ReceiverTest, LineBytesInTextMode) {
  struct Case {
    std::string line, written;
  } cases[] = {
      {"", "\r\n"},                                                 // length 00000000: an empty line
      {"a\nb", "a\r\nb\r\n"},                                       // a line feed inside becomes CR LF
      {"a\r\nb", "a\r\r\nb\r\n"},                                   // CR passes unchanged
      {std::string("ab\0cd", 5), "ab\r\n"},                         // up to the first zero byte
      {zt::sjis("住所,東京都"), zt::sjis("住所,東京都") + "\r\n"},  // bytes unchanged
  };
  std::vector<std::string> lines;
  std::string expected;
  for (const auto& c : cases) {
    lines.push_back(c.line);
    expected += c.written;
  }
  sendFile(rig.data("t.csv"), lines);
  EXPECT_TRUE(fileHolds(rig.data("t.csv"), expected));
}

TEST_F(ReceiverTest, OpenThenCloseCreatesAnEmptyFileAndKeepsAnExistingOne) {
  ASSERT_TRUE(zt::writeFile(rig.data("kept.csv"), "x\r\n"));
  sendFile(rig.data("empty.csv"), {});
  sendFile(rig.data("kept.csv"), {});
  sendFile(rig.data("marker.csv"), {"done"});
  ASSERT_TRUE(fileHolds(rig.data("marker.csv"), "done\r\n"));
  EXPECT_TRUE(zt::fileExists(rig.data("empty.csv")));
  EXPECT_EQ(zt::readFile(rig.data("empty.csv")), "");
  EXPECT_EQ(zt::readFile(rig.data("kept.csv")), "x\r\n");
}

TEST_F(ReceiverTest, FilesInSubfoldersOfTheDataFolder) {
  ASSERT_EQ(::mkdir(rig.data("zip").c_str(), 0755), 0);
  sendFile(rig.data("zip/../zip/z.csv"), {"z"});
  EXPECT_TRUE(fileHolds(rig.data("zip/z.csv"), "z\r\n"));
}

TEST_F(ReceiverTest, UnknownCommandIsSkippedByItsHeaderAlone) {
  csvt::Peer p;
  ASSERT_TRUE(p.send(message("OPENCSV_", rig.data("u.csv")) + header("opencsv_", 0) + header("XXXXXXXX", 3) +
                     message("PUTCSV__", "line") + header("CLOSECSV", 0)));
  EXPECT_TRUE(fileHolds(rig.data("u.csv"), "line\r\n"));
  EXPECT_TRUE(rig.receiver().running());
}

TEST_F(ReceiverTest, LengthWithoutLeadingDigitCountsAsZero) {
  csvt::Peer p;
  std::string bad = header("PUTCSV__", 0);
  bad.replace(8, 8, "x0000005");
  ASSERT_TRUE(p.send(message("OPENCSV_", rig.data("z.csv")) + bad + header("CLOSECSV", 0)));
  EXPECT_TRUE(fileHolds(rig.data("z.csv"), "\r\n"));
}

TEST_F(ReceiverTest, CloseCsvIgnoresItsLength) {
  csvt::Peer p;
  ASSERT_TRUE(p.send(message("OPENCSV_", rig.data("c.csv")) + header("CLOSECSV", 12)));
  ASSERT_TRUE(zt::waitUntil([&] { return zt::fileExists(rig.data("c.csv")); }, 5000));
  p.close();
  sendFile(rig.data("d.csv"), {"next"});
  EXPECT_TRUE(fileHolds(rig.data("d.csv"), "next\r\n"));
  EXPECT_TRUE(rig.receiver().running());
}

TEST_F(ReceiverTest, LongestPayloadIsWritten) {
  std::string line(zel::kMessageBufSize - 1, 'x');  // 10239 bytes
  sendFile(rig.data("long.csv"), {line});
  EXPECT_TRUE(fileHolds(rig.data("long.csv"), line + "\r\n"));
}

// A length the receive buffer cannot hold is a failed payload read: logged
// with that command's text, then the sender is dropped without reading it.
TEST_F(ReceiverTest, OverlongLengthsDropTheSender) {
  struct Case {
    std::string opening, bad, text;
  } cases[] = {
      {"", header("OPENCSV_", zel::kMessageBufSize), logtext::kPathReceiveNG},
      {message("OPENCSV_", rig.data("o.csv")), header("PUTCSV__", zel::kMessageBufSize), logtext::kLineReceiveNG},
      {message("OPENCSV_", rig.data("o.csv")), header("PUTCSV__", 99999999), logtext::kLineReceiveNG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + c.bad);
    if (!rig.receiver().running()) {
      ASSERT_TRUE(rig.start());
    }
    auto before = csvt::countOf(rig.log(), c.text);
    csvt::Peer p;
    ASSERT_TRUE(p.send(c.opening + c.bad));
    EXPECT_TRUE(rig.waitForLog(c.text, before + 1));
    // Dropped; an opened file's "OPENCSV_" was answered first.
    EXPECT_EQ(zt::readToClose(p.fd(), 5000), c.opening.empty() ? "" : csvt::kAnswerOk);
    EXPECT_TRUE(rig.receiver().running());
  }
  EXPECT_EQ(zt::readFile(rig.data("o.csv")), "");
}

// A broken sender is dropped with one record; the receiver goes on.
TEST_F(ReceiverTest, BrokenReadsDropTheSender) {
  // answered: the sender reads the answer to its open before it breaks off.
  struct Case {
    std::string sent, text;
    bool answered;
  } cases[] = {
      {"", logtext::kHeaderReceiveNG, false},                                     // closed, no header
      {message("OPENCSV_", rig.data("p.csv")), logtext::kHeaderReceiveNG, true},  // no CLOSECSV
      {header("OPENCSV_", 40) + "/tmp", logtext::kPathReceiveNG, false},          // short path
      {message("OPENCSV_", rig.data("p.csv")) + header("PUTCSV__", 12) + "12345", logtext::kLineReceiveNG, true},
      {"FINISH", logtext::kHeaderReceiveNG, false},  // short header
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!rig.receiver().running()) {
      ASSERT_TRUE(rig.start());
    }
    auto before = csvt::countOf(rig.log(), c.text);
    {
      csvt::Peer p;
      ASSERT_TRUE(p.send(c.sent));
      if (c.answered) {
        EXPECT_EQ(zt::readExactly(p.fd(), csvt::kAnswerOk.size()), csvt::kAnswerOk);
      }
    }
    EXPECT_TRUE(rig.waitForLog(c.text, before + 1));
    EXPECT_TRUE(rig.receiver().running());
  }
  EXPECT_EQ(csvt::countOf(rig.log(), zel::kLogStopText), 0u);
  sendFile(rig.data("after.csv"), {"a"});
  EXPECT_TRUE(fileHolds(rig.data("after.csv"), "a\r\n"));
}

TEST_F(ReceiverTest, MissingFolder) {
  csvt::Peer p;
  ASSERT_TRUE(p.send(message("OPENCSV_", rig.data("nofolder/x.csv")) + message("PUTCSV__", "a") +
                     message("PUTCSV__", "b") + header("CLOSECSV", 0)));
  ASSERT_TRUE(rig.waitForLog(logtext::kCloseNoFileNG));
  EXPECT_TRUE(rig.receiver().running());  // the connection stays current
  p.close();
  EXPECT_TRUE(rig.waitForLog(logtext::kHeaderReceiveNG));
  EXPECT_TRUE(rig.receiver().running());
  EXPECT_EQ(rig.log(),
            (std::vector<std::string>{zel::kLogStartText, logtext::kOpenNG, logtext::kPutNoFileNG,
                                      logtext::kPutNoFileNG, logtext::kCloseNoFileNG, logtext::kHeaderReceiveNG}));
}

// "OPENCSV_" and "CLOSECSV" are answered with a bare header: opened or not,
// written and closed or not. A file that was written and closed ends the
// connection after the answer; a refused one leaves it current.
TEST_F(ReceiverTest, AnswersOpenAndClose) {
  const std::string ok = csvt::kAnswerOk, ng = csvt::kAnswerNg;
  struct Case {
    const char* what;
    std::string sent, answers;
  } cases[] = {
      {"a file written", message("OPENCSV_", rig.data("w.csv")) + message("PUTCSV__", "a") + header("CLOSECSV", 0),
       ok + ok},
      {"an empty file", message("OPENCSV_", rig.data("e.csv")) + header("CLOSECSV", 0), ok + ok},
      {"a missing folder",
       message("OPENCSV_", rig.data("nofolder/x.csv")) + message("PUTCSV__", "a") + header("CLOSECSV", 0), ng + ng},
      {"outside the data folder", message("OPENCSV_", "/tmp/zel-outside.csv") + header("CLOSECSV", 0), ng + ng},
      {"a close without a file", header("CLOSECSV", 0), ng},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    csvt::Peer p;
    ASSERT_TRUE(p.send(c.sent));
    EXPECT_EQ(zt::readExactly(p.fd(), c.answers.size(), 5000), c.answers);
    if (c.answers.substr(c.answers.size() - ok.size()) == ok) {
      EXPECT_EQ(zt::readToClose(p.fd(), 5000), "");  // closed by the receiver
    }
  }
  EXPECT_EQ(zt::readFile(rig.data("w.csv")), "a\r\n");
  EXPECT_TRUE(zt::fileExists(rig.data("e.csv")));
  EXPECT_FALSE(zt::fileExists("/tmp/zel-outside.csv"));
  EXPECT_TRUE(rig.receiver().running());
}

// A sender that gave up waiting for the answer to its "OPENCSV_" (the
// receiver did not take its connection in time) has reported the failure:
// when the receiver gets to the connection, it writes no file.
TEST_F(ReceiverTest, OpenOfASenderThatGaveUpWritesNothing) {
  ASSERT_TRUE(rig.waitForLog(zel::kLogStartText));
  rig.receiver().signal(SIGSTOP);
  {
    csvt::Peer p;  // queued by the kernel while the receiver stands still
    ASSERT_TRUE(p.send(message("OPENCSV_", rig.data("late.csv"))));
  }
  rig.receiver().signal(SIGCONT);
  // The receiver finds the sender gone; where the kernel cannot name the
  // owner of a closed socket, it cannot even tell who it was and refuses it.
  const std::string refused =
      zt::formatText(zel::logtext::access::kRefusedUnknownPeer, static_cast<unsigned>(zel::kPortCsv), "OPENCSV_");
  EXPECT_TRUE(zt::waitUntil(
      [&] {
        const std::vector<std::string> log = rig.log();
        return csvt::countOf(log, logtext::kSenderGone) + csvt::countOf(log, refused) > 0;
      },
      5000));
  EXPECT_FALSE(zt::fileExists(rig.data("late.csv")));
  sendFile(rig.data("next.csv"), {"n"});
  EXPECT_TRUE(fileHolds(rig.data("next.csv"), "n\r\n"));
}

// The receiver writes where its peer says, as the service's account: only
// inside the data folder of the installation, and only to regular files.
TEST_F(ReceiverTest, PathsOutsideTheDataFolderAreRefused) {
  ASSERT_EQ(::symlink("/tmp", rig.data("out").c_str()), 0);
  ASSERT_EQ(::symlink(rig.home().path("conf/x.csv").c_str(), rig.data("link.csv").c_str()), 0);
  ASSERT_EQ(::mkfifo(rig.data("fifo.csv").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(rig.data("dir.csv").c_str(), 0755), 0);
  const std::string refused[] = {
      rig.home().path("conf/x.csv"),              // another folder of the installation
      rig.data("../conf/x.csv"),                  // climbing out
      rig.data("out/x.csv"),                      // a link to a folder outside
      rig.data("link.csv"),                       // a link as the file
      rig.data("fifo.csv"),                       // not a regular file
      rig.data("dir.csv"),                        // a folder
      "data/x.csv",                               // not a full path
      rig.data(""),                               // no file name
      rig.data("a.csv") + std::string("\0b", 2),  // a zero byte inside
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    auto before = csvt::countOf(rig.log(), logtext::kOpenNG);
    auto dropped = csvt::countOf(rig.log(), logtext::kHeaderReceiveNG);
    sendFile(path, {"evil"}, csvt::kAnswerNg + csvt::kAnswerNg);
    EXPECT_TRUE(rig.waitForLog(logtext::kOpenNG, before + 1));
    // The refused file's connection ends as for any file that could not be
    // opened: the "CLOSECSV" finds no file, then the sender's close drops it.
    EXPECT_TRUE(rig.waitForLog(logtext::kHeaderReceiveNG, dropped + 1));
    EXPECT_TRUE(rig.receiver().running());
  }
  EXPECT_FALSE(zt::fileExists(rig.home().path("conf/x.csv")));
  EXPECT_FALSE(zt::fileExists("/tmp/x.csv"));
  EXPECT_FALSE(zt::fileExists(rig.data("a.csv")));
  const std::string link = rig.data("link.csv");
  EXPECT_GE(
      csvt::countOf(rig.log(), zt::formatText(logtext::kPathRefused, static_cast<int>(link.size()), link.c_str())), 1u);
}

TEST_F(ReceiverTest, OpenWhileAFileIsOpenClosesItFirst) {
  csvt::Peer p;
  ASSERT_TRUE(p.send(message("OPENCSV_", rig.data("first.csv")) + message("PUTCSV__", "1") +
                     message("OPENCSV_", rig.data("second.csv")) + message("PUTCSV__", "2") + header("CLOSECSV", 0)));
  EXPECT_TRUE(fileHolds(rig.data("second.csv"), "2\r\n"));
  EXPECT_EQ(zt::readFile(rig.data("first.csv")), "1\r\n");
  EXPECT_TRUE(rig.waitForLog(logtext::kFileStillOpen));
  p.close();
  sendFile(rig.data("third.csv"), {"3"});  // the connection was released
  EXPECT_TRUE(fileHolds(rig.data("third.csv"), "3\r\n"));
}

// A stop sent while a file is being written waits in the listen queue until
// that file's connection has ended with "CLOSECSV".
TEST_F(ReceiverTest, FinishWaitsForTheCurrentFile) {
  csvt::Peer writer;
  ASSERT_TRUE(writer.send(message("OPENCSV_", rig.data("w.csv")) + message("PUTCSV__", "1")));
  ASSERT_TRUE(fileHolds(rig.data("w.csv"), "1\r\n"));
  csvt::Peer stopper;
  ASSERT_TRUE(stopper.ok());
  ASSERT_TRUE(stopper.send(header("FINISH__", 0)));
  ASSERT_TRUE(writer.send(message("PUTCSV__", "2")));
  EXPECT_TRUE(fileHolds(rig.data("w.csv"), "1\r\n2\r\n"));
  EXPECT_TRUE(rig.receiver().running());
  ASSERT_TRUE(writer.send(header("CLOSECSV", 0)));
  EXPECT_TRUE(rig.ended());
  EXPECT_TRUE(rig.waitForLog(zel::kLogStopText));
}

// An idle sender and one that stops in the middle of a message hold up
// nobody: other files are written at once, and the two are dropped once the
// read deadline has passed, keeping what was written.
TEST(ReceiverDeadlineTest, IdleAndSlowSendersAreDroppedWhileOthersGetThrough) {
  constexpr int kDeadlineMs = 1000;
  csvt::ReceiverRig rig;
  ASSERT_TRUE(rig.start({{zel::kReadDeadlineEnv, std::to_string(kDeadlineMs)}}));
  csvt::Peer idle;
  ASSERT_TRUE(idle.ok());
  csvt::Peer slow;
  ASSERT_TRUE(slow.send(message("OPENCSV_", rig.data("slow.csv")) + message("PUTCSV__", "1") + header("PUTCSV__", 10) +
                        "12345"));
  ASSERT_TRUE(zt::waitUntil([&] { return zt::readFile(rig.data("slow.csv")) == "1\r\n"; }, 5000));
  // Connected until their files are written, as the bridge waits for its
  // answers: the receiver learns each sender's account while it is there.
  std::vector<std::unique_ptr<csvt::Peer>> others;
  for (int i = 0; i < 5; ++i) {
    others.push_back(std::make_unique<csvt::Peer>());
    ASSERT_TRUE(others.back()->send(message("OPENCSV_", rig.data("f" + std::to_string(i) + ".csv")) +
                                    message("PUTCSV__", "x") + header("CLOSECSV", 0)));
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(zt::waitUntil([&] { return zt::readFile(rig.data("f" + std::to_string(i) + ".csv")) == "x\r\n"; },
                              kDeadlineMs / 2));
  }
  EXPECT_TRUE(rig.waitForLog(zt::formatText(logtext::kHeaderReceiveLate, kDeadlineMs)));
  EXPECT_TRUE(rig.waitForLog(zt::formatText(logtext::kLineReceiveLate, kDeadlineMs)));
  EXPECT_EQ(zt::readToClose(idle.fd(), 2000), "");
  EXPECT_TRUE(rig.receiver().running());
  EXPECT_EQ(zt::readFile(rig.data("slow.csv")), "1\r\n");
}

// A line the disk does not take is reported, not silently dropped. A file
// size limit (inherited by a receiver started under it) stands in for a
// full disk; SIGXFSZ is ignored so the write fails with EFBIG instead.
TEST(ReceiverWriteTest, AFailedWriteIsLogged) {
  csvt::ReceiverRig rig;
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  limited.rlim_cur = 1 << 20;  // the logs stay far below it
  ::setrlimit(RLIMIT_FSIZE, &limited);
  bool started = rig.start();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &saved, nullptr);
  ASSERT_TRUE(started);

  std::string line(zel::kMessageBufSize - 1, 'x');
  csvt::Peer p;
  std::string bytes = message("OPENCSV_", rig.data("big.csv"));
  for (size_t written = 0; written <= (1u << 20); written += line.size() + 2) bytes += message("PUTCSV__", line);
  ASSERT_TRUE(p.send(bytes + message("PUTCSV__", "last") + header("CLOSECSV", 0)));
  EXPECT_TRUE(rig.waitForLog(zt::formatText(logtext::kPutWriteNG, EFBIG)));
  // Opened, but not all written: the close says so.
  EXPECT_EQ(zt::readToClose(p.fd(), 5000), csvt::kAnswerOk + csvt::kAnswerNg);
  p.close();
  csvt::Peer next;
  ASSERT_TRUE(next.send(message("OPENCSV_", rig.data("small.csv")) + message("PUTCSV__", "s") + header("CLOSECSV", 0)));
  EXPECT_TRUE(zt::waitUntil([&] { return zt::readFile(rig.data("small.csv")) == "s\r\n"; }, 5000));
  EXPECT_TRUE(rig.receiver().running());
}

// Without an installation root there is no data folder: nothing is written.
TEST(ReceiverNoHomeTest, WritesNoFile) {
  csvt::ReceiverRig rig;
  ASSERT_TRUE(rig.start({{"ZEL_HOME", zt::kUnsetEnv}}));
  csvt::Peer p;
  ASSERT_TRUE(p.send(message("OPENCSV_", rig.data("x.csv")) + message("PUTCSV__", "x") + header("CLOSECSV", 0)));
  EXPECT_TRUE(rig.waitForLog(logtext::kCloseNoFileNG));
  EXPECT_EQ(rig.log(), (std::vector<std::string>{zel::kLogStartText, logtext::kHomeNG, logtext::kOpenNG,
                                                 logtext::kPutNoFileNG, logtext::kCloseNoFileNG}));
  EXPECT_FALSE(zt::fileExists(rig.data("x.csv")));
}

TEST_F(ReceiverTest, SecondReceiverCannotBind) {
  zt::Child second(zt::binDir() + "/zelGetCsvFile", {});
  EXPECT_EQ(second.wait(5000), zel::kExitStartFailed);
  EXPECT_TRUE(zt::waitUntil(
      [&] {
        for (const auto& m : rig.log()) {
          if (m.rfind(zt::fixedStart(logtext::kBindNG), 0) == 0) return true;
        }
        return false;
      },
      5000));
  EXPECT_TRUE(rig.receiver().running());
}

}  // namespace
