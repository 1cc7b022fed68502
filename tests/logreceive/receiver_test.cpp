#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_listen.h"
#include "test_support.h"
#include "zel_exit.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_logtext_logreceive.h"

namespace {

using namespace std::string_literals;
namespace logtext = zel::logtext::logreceive;

struct Kind {
  const char* program;
  int port;
  const char* file;
  // The name as it stands in the receiver's own lines, padded with blanks to 15 characters.
  const char* nameField;
};
const Kind kSystem{"zelLogReceive", zel::kPortSystemLog, zel::kSystemLogFile, "zelLogReceive  "};
const Kind kApl{"zelAplLog", zel::kPortAplLog, zel::kAplLogFile, "zelAplLog      "};

// Connects (the receiver is known to listen), sends and closes.
void sendRaw(int port, const std::string& bytes) {
  int fd = zt::connectPort(port);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(zt::sendBytes(fd, bytes));
  zt::closeAfterServer(fd);
}

// Puts the body's size in front as five digits with leading zeros: "one record" has 10 bytes and
// becomes "00010one record".
std::string record(const std::string& body) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05zu", body.size());
  return digits + body;
}

class Receiver : public ::testing::Test {
 protected:
  std::vector<std::string> lines(const Kind& k = kSystem) { return zt::splitLines(zt::readFile(home.path(k.file))); }
  // True once the file holds at least n lines, counting the receiver's own start line, so the
  // first record needs n = 2.
  bool waitForLines(size_t n, const Kind& k = kSystem) {
    return zt::waitUntil([&] { return lines(k).size() >= n; }, 5000);
  }
  // A line of the receiver's own: its time stamp, then ":name:text".
  static void expectOwnLine(const std::string& line, const Kind& k, const std::string& text) {
    // Guards the substr calls below, which throw on a line shorter than the stamp. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_GE(line.size(), zel::kTimeStampLen);
    EXPECT_TRUE(zt::looksLikeTimeStamp(line.substr(0, zel::kTimeStampLen))) << line;
    EXPECT_EQ(line.substr(zel::kTimeStampLen), ":"s + k.nameField + ":" + text);
  }

  // gtest builds a new fixture for each test, so no lines carry over from one test to the next.
  // Receivers started within one test share this home.
  zt::TempHome home;
};

TEST_F(Receiver, BodiesAreAppendedByteExactAsLines) {
  const std::vector<std::string> bodies = {
      zt::sjis("2010年11月20日(土) 09時05分03秒") + ":zelServer      :####### START #######",  // 69 bytes
      "",
      std::string(zel::kLogBodyMax - 1, 'b') + "E",
      "with\0zero byte"s,
      "userid=\nFAKE line\r\x1b[31m",
  };
  // Control characters from a writer are made visible: no line break, no
  // forged line (a tab stays).
  const std::vector<std::string> written = {bodies[0], bodies[1], bodies[2], "with^@zero byte",
                                            "userid=^JFAKE line^M^[[31m"};
  // Guards the Shift_JIS conversion, where a kanji takes two bytes: 31 for the date and time, 17
  // for the name field with its two colons, 21 for the text.
  ASSERT_EQ(bodies[0].size(), 69u);
  zt::LogReceiverProcess receiver(kSystem.program, kSystem.port);
  ASSERT_TRUE(receiver.ready());
  for (size_t i = 0; i < bodies.size(); ++i) {
    sendRaw(kSystem.port, record(bodies[i]));
    // Each line is in the file at once, while the receiver runs.
    ASSERT_TRUE(waitForLines(2 + i)) << "body " << i;
  }
  ASSERT_TRUE(receiver.stop());

  const std::string file = zt::readFile(home.path(kSystem.file));
  const auto all = lines();
  ASSERT_EQ(all.size(), bodies.size() + 2);
  expectOwnLine(all.front(), kSystem, zel::kLogStartText);
  expectOwnLine(all.back(), kSystem, zel::kLogStopText);
  std::string middle;
  for (const auto& b : written) middle += b + "\n";
  // Compares the raw bytes as one block, starting after the start line and its line break, so an
  // extra or missing byte between records shows up.
  EXPECT_EQ(file.substr(all.front().size() + 1, middle.size()), middle);
}

TEST_F(Receiver, StopRecordEndsEitherReceiver) {
  struct Case {
    const Kind& kind;
    std::string stop;
  };
  // Both forms begin with 99999 where a record has its length; the longer one goes on to 32 bytes.
  const Case cases[] = {
      {kSystem, "99999"}, {kApl, "99999___"s + "00000000" + "00000000" + "00000000"},  // the header sockComSend sends
  };
  for (const Case& c : cases) {
    zt::LogReceiverProcess receiver(c.kind.program, c.kind.port);
    ASSERT_TRUE(receiver.ready()) << c.kind.program;
    sendRaw(c.kind.port, record("one record"));
    ASSERT_TRUE(waitForLines(2, c.kind));
    sendRaw(c.kind.port, c.stop);
    EXPECT_EQ(receiver.child().wait(zt::scaled(3000)), 0) << c.kind.program;
    const auto all = lines(c.kind);
    // Start line, record and stop line: the stop record itself must leave nothing in the file.
    ASSERT_EQ(all.size(), 3u) << c.kind.program;
    expectOwnLine(all[0], c.kind, zel::kLogStartText);
    EXPECT_EQ(all[1], "one record");
    expectOwnLine(all[2], c.kind, zel::kLogStopText);
  }
}

// A broken record costs its sender the record and one own line; the
// receiver goes on serving everybody else.
TEST_F(Receiver, BrokenRecordIsDroppedAndNothingOfItIsWritten) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* line;
  };
  // The first two end before five length bytes have arrived and get the length message. The others
  // deliver all five, as "-0001" does with its sign, and get the body message.
  const Case cases[] = {
      {"connect and close", "", logtext::kLengthReceiveNG},
      {"three length digits, then close", "123", logtext::kLengthReceiveNG},
      {"announces 100 bytes, sends 60", "00100" + std::string(60, 'x'), logtext::kBodyReceiveNG},
      {"longer than the largest body", "10225" + std::string(10225, 'x'), logtext::kBodyReceiveNG},
      {"length digits that are no number", "12x45" + std::string(100, 'x'), logtext::kBodyReceiveNG},
      {"negative length", "-0001xxxx", logtext::kBodyReceiveNG},
  };
  zt::LogReceiverProcess receiver(kSystem.program, kSystem.port);
  ASSERT_TRUE(receiver.ready());
  // Lines expected so far, beginning with the start line. Six broken records make it 7 and the
  // good one 8, so that one is all[7], and the stop line brings the file to 9.
  size_t expected = 1;
  for (const Case& c : cases) {
    sendRaw(kSystem.port, c.bytes);
    ASSERT_TRUE(waitForLines(++expected)) << c.what;
    expectOwnLine(lines().back(), kSystem, c.line);
    EXPECT_TRUE(receiver.child().running()) << c.what;
  }
  sendRaw(kSystem.port, record("still serving"));
  ASSERT_TRUE(waitForLines(++expected));
  ASSERT_TRUE(receiver.stop());
  const std::string file = zt::readFile(home.path(kSystem.file));
  const auto all = lines();
  ASSERT_EQ(all.size(), expected + 1);
  EXPECT_EQ(all[expected - 1], "still serving");
  // The refused bodies are filled with x, and neither the good record nor the receiver's own lines
  // may contain one, so a single x would reveal a leaked piece.
  EXPECT_EQ(file.find('x'), std::string::npos);
}

TEST_F(Receiver, SecondReceiverOnThePortLogsItsStartAndBindFailure) {
  zt::LogReceiverProcess first(kSystem.program, kSystem.port);
  ASSERT_TRUE(first.ready());
  zt::Child second(zt::binDir() + "/" + kSystem.program, {});
  EXPECT_EQ(second.wait(zt::scaled(3000)), zel::kExitStartFailed);
  EXPECT_TRUE(first.child().running());
  ASSERT_TRUE(first.stop());

  const auto all = lines();
  ASSERT_EQ(all.size(), 4u);
  expectOwnLine(all[0], kSystem, zel::kLogStartText);
  expectOwnLine(all[1], kSystem, zel::kLogStartText);
  expectOwnLine(all[2], kSystem, zt::formatText(logtext::kBindNG, EADDRINUSE));
  expectOwnLine(all[3], kSystem, zel::kLogStopText);
}

TEST_F(Receiver, EndsSilentlyWithoutAUsableHome) {
  struct Case {
    const char* what;
    std::string home;
  };
  const Case cases[] = {
      {"ZEL_HOME unset", zt::kUnsetEnv},
      {"ZEL_HOME empty", ""},
      {"no log folder", home.path("doc")},
  };
  for (const Case& c : cases) {
    zt::Child receiver(zt::binDir() + "/" + kSystem.program, {}, {{"ZEL_HOME", c.home}});
    EXPECT_EQ(receiver.wait(zt::scaled(3000)), zel::kExitStartFailed) << c.what;
    EXPECT_FALSE(zt::listening(kSystem.port)) << c.what;
  }
  // A receiver without a usable home must neither fall back to the fixture's log file nor create
  // the log folder it lacks.
  EXPECT_FALSE(zt::fileExists(home.path(kSystem.file)));
  EXPECT_FALSE(zt::fileExists(home.path("doc/log")));
}

}  // namespace
