// sendCsvData and the module's own log writer, against the real receiver
// and log receivers where they can run, and a capturing listener where the
// exact bytes on the wire are the point.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <string>

#include "csv_harness.h"
#include "plat_time.h"
#include "rpc_internal.h"
#include "test_pki.h"
#include "test_run.h"
#include "test_stranger.h"
#include "zel_csvnode.h"
#include "zel_logtext_getcsvfile.h"
#include "zel_logtext_rpccom.h"
#include "zel_logrecord.h"
#include "zel_rpccom.h"

namespace {

using csvt::header;
using csvt::message;

constexpr char kBridgeName[] = "sendCsvData";

namespace logtext = zel::logtext::rpccom;

// The unknown-command line for `command`, as the bridge writes it (Shift_JIS).
std::string unknownCommand(const std::string& command) {
  return zt::sjis(zt::formatText(logtext::kUnknownCommand, static_cast<int>(command.size()), command.c_str()));
}
const std::string kOpen = "OPENCSV_", kPut = "PUTCSV__", kClose = "CLOSECSV";

int send(const std::string& command, const std::string& data) { return sendCsvData(command.c_str(), data.c_str()); }

// The receiver, both log receivers and the bridge in one installation.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(apl.ready());
    ASSERT_TRUE(rig.start());
  }
  void TearDown() override {
    zelRpcCloseAbandoned("test end");
    apl.stop();
  }

  std::vector<std::string> bridgeLog() const { return csvt::logMessages(rig.home(), zel::kAplLogFile, kBridgeName); }
  bool waitForBridgeLog(const std::string& text, size_t times = 1) const {
    return csvt::waitForLog(rig.home(), zel::kAplLogFile, kBridgeName, text, times);
  }
  bool fileHolds(const std::string& name, const std::string& bytes) const {
    return zt::waitUntil([&] { return zt::readFile(rig.data(name)) == bytes; }, 5000);
  }
  void writeFile(const std::string& name, const std::vector<std::string>& lines) {
    ASSERT_EQ(send(kOpen, rig.data(name)), 0);
    for (const auto& l : lines) ASSERT_EQ(send(kPut, l), 0);
    ASSERT_EQ(send(kClose, ""), 0);
  }

  csvt::ReceiverRig rig;  // first: its installation is the one the others use
  zt::LogReceiverProcess apl{"zelAplLog", zel::kPortAplLog};
};

TEST_F(BridgeTest, TwoFilesOneAfterTheOther) {
  writeFile("a.csv", {"1,a", "2,b"});
  EXPECT_EQ(zelRpcConnected(), 0);
  writeFile("b.csv", {"3,c"});
  EXPECT_TRUE(fileHolds("a.csv", "1,a\r\n2,b\r\n"));
  EXPECT_TRUE(fileHolds("b.csv", "3,c\r\n"));
  EXPECT_TRUE(rig.receiver().running());
  EXPECT_TRUE(bridgeLog().empty());
}

TEST_F(BridgeTest, AppendsEmptyLinesAndEmptyFiles) {
  ASSERT_TRUE(zt::writeFile(rig.data("old.csv"), "old\r\n"));
  writeFile("old.csv", {"new", ""});
  writeFile("empty.csv", {});
  writeFile("marker.csv", {"m"});
  EXPECT_TRUE(fileHolds("marker.csv", "m\r\n"));
  EXPECT_EQ(zt::readFile(rig.data("old.csv")), "old\r\nnew\r\n\r\n");
  EXPECT_TRUE(zt::fileExists(rig.data("empty.csv")));
  EXPECT_EQ(zt::readFile(rig.data("empty.csv")), "");
}

TEST_F(BridgeTest, NullArgumentsCountAsEmpty) {
  ASSERT_EQ(send(kOpen, rig.data("n.csv")), 0);
  EXPECT_EQ(sendCsvData(kPut.c_str(), nullptr), 0);
  EXPECT_EQ(sendCsvData(kClose.c_str(), nullptr), 0);
  EXPECT_TRUE(fileHolds("n.csv", "\r\n"));
  EXPECT_EQ(sendCsvData(nullptr, nullptr), -1);
  EXPECT_TRUE(waitForBridgeLog(unknownCommand("")));
}

TEST_F(BridgeTest, PayloadLimit) {
  std::string longest(zel::kCsvSendPayloadMax, 'x');  // 10207 bytes
  ASSERT_EQ(send(kOpen, rig.data("p.csv")), 0);
  EXPECT_EQ(send(kPut, longest), 0);
  EXPECT_EQ(send(kPut, longest + "y"), -1);  // refused; the file goes on
  EXPECT_EQ(send(kPut, "after"), 0);
  EXPECT_EQ(send(kOpen, rig.data("q") + std::string(zel::kCsvSendPayloadMax, 'q')), -1);
  EXPECT_EQ(zelRpcConnected(), 1);
  EXPECT_EQ(send(kClose, ""), 0);
  EXPECT_TRUE(fileHolds("p.csv", longest + "\r\nafter\r\n"));
  EXPECT_TRUE(waitForBridgeLog(zt::formatText(logtext::kLengthNG, rig.data("q").size() + zel::kCsvSendPayloadMax)));
  EXPECT_EQ(bridgeLog(),
            (std::vector<std::string>{zt::formatText(logtext::kLengthNG, size_t{10208}), bridgeLog().back()}));
}

TEST_F(BridgeTest, CallsOutOfOrderFail) {
  EXPECT_EQ(send(kPut, "x"), -1);
  EXPECT_EQ(send(kClose, ""), -1);
  writeFile("o.csv", {"1"});
  EXPECT_EQ(send(kPut, "x"), -1);
  EXPECT_EQ(send(kClose, ""), -1);
  EXPECT_TRUE(waitForBridgeLog(logtext::kCloseSendNG, 2));
  auto log = bridgeLog();
  EXPECT_EQ(log, (std::vector<std::string>{logtext::kPutSendNG, logtext::kCloseSendNG, logtext::kPutSendNG,
                                           logtext::kCloseSendNG}));
  EXPECT_TRUE(fileHolds("o.csv", "1\r\n"));
}

TEST_F(BridgeTest, UnknownCommands) {
  struct Case {
    std::string command, text;
  } cases[] = {
      {"opencsv_", unknownCommand("opencsv_")},
      {"OPENCSV", unknownCommand("OPENCSV")},
      {"OPENCSV__", unknownCommand("OPENCSV__")},
      {std::string(zel::kTextMax, 'C'),
       zt::sjis(zt::formatText(logtext::kUnknownCommandLength, size_t{10176}))},  // too long to quote
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send(c.command, ""), -1);
    EXPECT_TRUE(waitForBridgeLog(c.text)) << c.text;
  }
  // The longest command that still fits the text buffer is quoted in full.
  std::string frame = unknownCommand("");
  std::string fits(zel::kTextMax - 1 - frame.size(), 'F');
  EXPECT_EQ(send(fits, ""), -1);
  EXPECT_TRUE(waitForBridgeLog(unknownCommand(fits)));
  EXPECT_EQ(send(fits + "F", ""), -1);
  EXPECT_TRUE(waitForBridgeLog(zt::sjis(zt::formatText(logtext::kUnknownCommandLength, fits.size() + 1))));
}

// An unknown command drops the current connection without "CLOSECSV"; the
// receiver takes that for a broken sender and drops it, keeping its lines.
TEST_F(BridgeTest, UnknownCommandMidFileDropsTheConnection) {
  ASSERT_EQ(send(kOpen, rig.data("u.csv")), 0);
  ASSERT_EQ(send(kPut, "1"), 0);
  EXPECT_EQ(send("PUTCSV_", "2"), -1);
  EXPECT_EQ(zelRpcConnected(), 0);
  EXPECT_TRUE(rig.waitForLog(zel::logtext::getcsvfile::kHeaderReceiveNG));
  EXPECT_TRUE(rig.receiver().running());
  EXPECT_EQ(zt::readFile(rig.data("u.csv")), "1\r\n");
}

TEST_F(BridgeTest, OpenWhileConnectedEndsThePreviousFileCleanly) {
  ASSERT_EQ(send(kOpen, rig.data("first.csv")), 0);
  ASSERT_EQ(send(kPut, "1"), 0);
  ASSERT_EQ(send(kOpen, rig.data("second.csv")), 0);
  ASSERT_EQ(send(kPut, "2"), 0);
  ASSERT_EQ(send(kClose, ""), 0);
  EXPECT_TRUE(fileHolds("second.csv", "2\r\n"));
  EXPECT_EQ(zt::readFile(rig.data("first.csv")), "1\r\n");
  EXPECT_TRUE(waitForBridgeLog(zt::formatText(logtext::kFileClosed, "OPENCSV_ without CLOSECSV")));
  EXPECT_TRUE(rig.receiver().running());
  EXPECT_EQ(rig.log(), (std::vector<std::string>{zel::kLogStartText}));
}

TEST_F(BridgeTest, AbandonedFileIsClosed) {
  zelRpcCloseAbandoned("nothing open");  // no connection: no record
  ASSERT_EQ(send(kOpen, rig.data("ab.csv")), 0);
  ASSERT_EQ(send(kPut, "1"), 0);
  zelRpcCloseAbandoned("transaction abort");
  EXPECT_EQ(zelRpcConnected(), 0);
  writeFile("next.csv", {"n"});
  EXPECT_TRUE(fileHolds("next.csv", "n\r\n"));
  EXPECT_EQ(zt::readFile(rig.data("ab.csv")), "1\r\n");
  EXPECT_TRUE(waitForBridgeLog(zt::formatText(logtext::kFileClosed, "transaction abort")));
  EXPECT_EQ(bridgeLog(), (std::vector<std::string>{zt::formatText(logtext::kFileClosed, "transaction abort")}));
  EXPECT_TRUE(rig.receiver().running());
}

// With nobody listening on the receiver's port.
class BridgeAloneTest : public ::testing::Test {
 protected:
  zt::TempHome home;
};

// A stand-in receiver's answers: to "OPENCSV_" and "CLOSECSV" only.
const std::vector<std::string> kWithPayload = {"OPENCSV_", "PUTCSV__"};
const std::string kOk = csvt::kAnswerOk, kNg = csvt::kAnswerNg, kSilent;
std::function<std::string(const std::string&)> answerAll(const std::string& open, const std::string& close = kOk) {
  return [open, close](const std::string& command) {
    if (command == "OPENCSV_") return open;
    if (command == "CLOSECSV") return close;
    return std::string();
  };
}

// The receiver's answers decide the results: a refused or unanswered open
// fails (and drops the connection, nothing to close), a refused or
// unanswered close fails; each is logged.
TEST_F(BridgeAloneTest, ReceiverAnswersDecideTheResults) {
  constexpr int kDeadlineMs = 300;
  ::setenv(zel::kReadDeadlineEnv, std::to_string(kDeadlineMs).c_str(), 1);
  zt::LogReceiverProcess apl("zelAplLog", zel::kPortAplLog);
  ASSERT_TRUE(apl.ready());
  struct Case {
    const char* what;
    std::string open, close;
    int openResult, closeResult;
    std::string logged;
  } cases[] = {
      {"both agree", kOk, kOk, 0, 0, ""},
      {"open refused", kNg, kOk, -1, -1, logtext::kOpenRefused},
      {"open unanswered", kSilent, kOk, -1, -1, zt::formatText(logtext::kOpenUnanswered, ETIMEDOUT)},
      {"close refused", kOk, kNg, 0, -1, logtext::kCloseRefused},
      {"close unanswered", kOk, kSilent, 0, -1, zt::formatText(logtext::kCloseUnanswered, ETIMEDOUT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zt::CaptureServer capture(zel::kPortCsv);
    ASSERT_TRUE(capture.ok());
    auto got = std::async(std::launch::async,
                          [&] { return capture.acceptAnswering(kWithPayload, answerAll(c.open, c.close)); });
    const auto before = csvt::logMessages(home, zel::kAplLogFile, kBridgeName).size();
    EXPECT_EQ(send(kOpen, "/x/y.csv"), c.openResult);
    // After a failed open the line and the close find no connection.
    EXPECT_EQ(send(kPut, "l"), c.openResult);
    EXPECT_EQ(send(kClose, ""), c.closeResult);
    EXPECT_EQ(zelRpcConnected(), 0);
    std::string expected = message("OPENCSV_", "/x/y.csv");
    if (c.openResult == 0) expected += message("PUTCSV__", "l") + header("CLOSECSV", 0);
    EXPECT_EQ(got.get(), expected);
    if (!c.logged.empty()) {
      EXPECT_TRUE(csvt::waitForLog(home, zel::kAplLogFile, kBridgeName, c.logged));
    } else {
      EXPECT_EQ(csvt::logMessages(home, zel::kAplLogFile, kBridgeName).size(), before);
    }
  }
  ::unsetenv(zel::kReadDeadlineEnv);
}

TEST_F(BridgeAloneTest, ExactBytesOnTheWire) {
  zt::CaptureServer capture(zel::kPortCsv);
  ASSERT_TRUE(capture.ok());
  auto got = std::async(std::launch::async, [&] { return capture.acceptAnswering(kWithPayload, answerAll(kOk)); });
  ASSERT_EQ(send(kOpen, "/x/y.csv"), 0);
  ASSERT_EQ(send(kPut, ""), 0);
  ASSERT_EQ(send(kPut, zt::sjis("東京,1")), 0);
  ASSERT_EQ(send(kClose, "abc"), 0);  // the header alone, with the data's length
  // The two lines travel as one batch, joined by a line feed.
  EXPECT_EQ(got.get(),
            message("OPENCSV_", "/x/y.csv") + message("PUTCSV__", "\n" + zt::sjis("東京,1")) + header("CLOSECSV", 3));
}

// A session told where its node's receiver is opens there with its key in
// the header's reserved and number fields; everything else is as ever.
TEST_F(BridgeAloneTest, KeyedOpenToTheGivenReceiver) {
  zt::LogReceiverProcess apl("zelAplLog", zel::kPortAplLog);
  ASSERT_TRUE(apl.ready());
  const std::string key = "abcdefgh-_012345";
  zt::CaptureServer capture(zel::kPortCsv);
  ASSERT_TRUE(capture.ok());
  auto got = std::async(std::launch::async, [&] { return capture.acceptAnswering(kWithPayload, answerAll(kOk)); });
  zelRpcSetReceiver("127.0.0.1:10011", key.c_str());
  ASSERT_EQ(send(kOpen, "/x/y.csv"), 0);
  ASSERT_EQ(send(kPut, "a"), 0);
  ASSERT_EQ(send(kClose, ""), 0);
  std::string open = message("OPENCSV_", "/x/y.csv");
  open.replace(16, 16, key);
  EXPECT_EQ(got.get(), open + message("PUTCSV__", "a") + header("CLOSECSV", 0));

  // A receiver text that names no address and port: refused before any connect.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:99999", "localhost:10011", ":10011"}) {
    SCOPED_TRACE(bad);
    zelRpcSetReceiver(bad, key.c_str());
    EXPECT_EQ(send(kOpen, "/x/y.csv"), -1);
  }
  EXPECT_TRUE(
      csvt::waitForLog(home, zel::kAplLogFile, kBridgeName, zt::formatText(logtext::kReceiverNG, 9, "127.0.0.1")));
  zelRpcSetReceiver(nullptr, nullptr);
}

// A session that names the installation's account sends files and log
// records to a receiver on this host only when it listens as that account or
// as root: a stranger who took a port while its receiver was down gets not
// one byte.
TEST_F(BridgeAloneTest, LocalReceiverOfAnotherAccountGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another account";
  zelRpcSetReceiverOwner("4242");
  {
    // The module's log records too.
    zt::StrangerListener stranger(zel::kPortAplLog);
    ASSERT_TRUE(stranger.ready());
    EXPECT_EQ(zel::rpc::logWrite(kBridgeName, "for the installation only", 0), -1);
    EXPECT_EQ(stranger.bytesReceived(), 0);
  }
  zt::LogReceiverProcess apl("zelAplLog", zel::kPortAplLog);
  ASSERT_TRUE(apl.ready());
  {
    zt::StrangerListener stranger(zel::kPortCsv);
    ASSERT_TRUE(stranger.ready());
    EXPECT_EQ(send(kOpen, "/x/y.csv"), -1);
    EXPECT_EQ(zelRpcConnected(), 0);
    EXPECT_EQ(stranger.bytesReceived(), 0);
  }
  EXPECT_TRUE(
      csvt::waitForLog(home, zel::kAplLogFile, kBridgeName, zt::formatText(logtext::kReceiverOwnerNG, 65534L, "4242")));

  // Root's listener is always the system's own.
  zt::CaptureServer capture(zel::kPortCsv);
  ASSERT_TRUE(capture.ok());
  auto bytes = std::async(std::launch::async, [&] { return capture.acceptAnswering(kWithPayload, answerAll(kOk)); });
  EXPECT_EQ(send(kOpen, "/x/y.csv"), 0);
  EXPECT_EQ(send(kClose, ""), 0);
  EXPECT_EQ(bytes.get(), message("OPENCSV_", "/x/y.csv") + header("CLOSECSV", 0));
  zelRpcSetReceiverOwner(nullptr);
}

// Where the batches end: a line that exactly fills the buffer goes at once,
// one that would overflow the batch starts the next, and "CLOSECSV" sends
// the rest. Every case gives the file the same bytes as one line per message.
TEST_F(BridgeAloneTest, BatchBoundaries) {
  const size_t max = zel::kCsvSendPayloadMax;
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> payloads;  // the PUTCSV__ messages expected
  };
  const std::string full(max, 'f'), almost(max - 2, 'a');
  const Case cases[] = {
      {"one line exactly fills the buffer", {full, "n"}, {full, "n"}},
      {"the next line does not fit", {almost, "xy"}, {almost, "xy"}},
      {"the next line just fits", {almost, "x"}, {almost + "\nx"}},
      {"empty lines", {"", "", ""}, {"\n\n"}},
      {"a line holding a line feed", {"a\nb", "c"}, {"a\nb\nc"}},
      {"nothing but the close", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zt::CaptureServer capture(zel::kPortCsv);
    ASSERT_TRUE(capture.ok());
    auto got = std::async(std::launch::async, [&] { return capture.acceptAnswering(kWithPayload, answerAll(kOk)); });
    ASSERT_EQ(send(kOpen, "/x/y.csv"), 0);
    for (const auto& l : c.lines) ASSERT_EQ(send(kPut, l), 0);
    ASSERT_EQ(send(kClose, ""), 0);
    std::string expected = message("OPENCSV_", "/x/y.csv");
    for (const auto& p : c.payloads) expected += message("PUTCSV__", p);
    EXPECT_EQ(got.get(), expected + header("CLOSECSV", 0));
  }
}

// A folder that does not exist: the open fails at once, nothing is left
// current, and the next file goes through.
TEST_F(BridgeTest, MissingFolderFailsTheOpen) {
  EXPECT_EQ(send(kOpen, rig.data("nofolder/x.csv")), -1);
  EXPECT_EQ(zelRpcConnected(), 0);
  EXPECT_TRUE(waitForBridgeLog(logtext::kOpenRefused));
  writeFile("after.csv", {"a"});
  EXPECT_TRUE(fileHolds("after.csv", "a\r\n"));
  EXPECT_TRUE(rig.receiver().running());
}

// A line longer than the buffer is refused; the lines before and after it
// reach the file in order.
TEST_F(BridgeTest, LineLongerThanTheBufferIsRefusedAndTheRestArrives) {
  ASSERT_EQ(send(kOpen, rig.data("l.csv")), 0);
  ASSERT_EQ(send(kPut, "before"), 0);
  EXPECT_EQ(send(kPut, std::string(zel::kCsvSendPayloadMax + 1, 'L')), -1);
  ASSERT_EQ(send(kPut, "after"), 0);
  ASSERT_EQ(send(kClose, ""), 0);
  EXPECT_TRUE(fileHolds("l.csv", "before\r\nafter\r\n"));
}

// Many batches: the file is byte for byte what one message per line wrote.
TEST_F(BridgeTest, ManyLinesGiveTheSameFile) {
  std::string expected;
  ASSERT_EQ(send(kOpen, rig.data("many.csv")), 0);
  for (int i = 0; i < 5000; ++i) {
    std::string line = std::to_string(i) + ",row " + std::string(static_cast<size_t>(i % 97), 'r');
    ASSERT_EQ(send(kPut, line), 0);
    expected += line + "\r\n";
  }
  ASSERT_EQ(send(kClose, ""), 0);
  EXPECT_TRUE(fileHolds("many.csv", expected));
}

TEST_F(BridgeAloneTest, OpenRetriesSixTimesThenFails) {
  zt::LogReceiverProcess apl("zelAplLog", zel::kPortAplLog);
  ASSERT_TRUE(apl.ready());
  int64_t start = plat::monotonicMs();
  EXPECT_EQ(send(kOpen, home.path("data/x.csv")), -1);
  int64_t took = plat::monotonicMs() - start;
  EXPECT_GE(took, 5 * zel::kCsvConnectPauseMs - 100);
  EXPECT_EQ(zelRpcConnected(), 0);
  std::vector<std::string> expected;
  for (int i = 0; i <= zel::kCsvConnectRetries; ++i) {
    expected.push_back(zt::formatText(logtext::kConnectNG, ECONNREFUSED, i));
  }
  EXPECT_TRUE(csvt::waitForLog(home, zel::kAplLogFile, kBridgeName, expected.back()));
  EXPECT_EQ(csvt::logMessages(home, zel::kAplLogFile, kBridgeName), expected);
  apl.stop();
}

TEST_F(BridgeAloneTest, LogWriterRecord) {
  zt::CaptureServer capture(zel::kPortAplLog);
  ASSERT_TRUE(capture.ok());
  auto got = std::async(std::launch::async, [&] { return capture.acceptRecord(5000); });
  ASSERT_EQ(ZelLogWrite("sendCsvData", logtext::kOpenSendNG, 0), 0);
  std::string record = got.get();
  ASSERT_EQ(record.size(), 5u + 48u + 13u);
  EXPECT_EQ(record.substr(0, 5), "00061");
  EXPECT_TRUE(zt::looksLikeTimeStamp(record.substr(5, zel::kTimeStampLen)));
  EXPECT_EQ(record.substr(5 + zel::kTimeStampLen), ":sendCsvData    :" + std::string(logtext::kOpenSendNG));

  auto stop = std::async(std::launch::async, [&] { return capture.acceptRecord(5000); });
  ASSERT_EQ(ZelLogWrite("x", "ignored", zel::kLogStopCode), 0);
  EXPECT_EQ(stop.get(), "99999");
}

TEST_F(BridgeAloneTest, LogWriterRefusals) {
  zt::CaptureServer capture(zel::kPortAplLog);
  ASSERT_TRUE(capture.ok());
  std::string longest(zel::kLogMessageMax, 'm');
  auto got = std::async(std::launch::async, [&] { return capture.acceptRecord(5000); });
  ASSERT_EQ(ZelLogWrite("n", longest.c_str(), 0), 0);
  EXPECT_EQ(got.get().size(), zel::kLogRecordMax);
  EXPECT_EQ(ZelLogWrite("n", (longest + "m").c_str(), 0), -1);
  EXPECT_EQ(ZelLogWrite(nullptr, "m", 0), -1);
  EXPECT_EQ(ZelLogWrite("n", nullptr, 0), -1);
}

// One attempt only: a stored procedure never waits for a log receiver that
// is down (the system library's writer tries 21 times over two seconds).
TEST_F(BridgeAloneTest, LogWriterTriesOnce) {
  ASSERT_TRUE(zt::portFree(zel::kPortAplLog));
  int64_t start = plat::monotonicMs();
  EXPECT_EQ(ZelLogWrite("n", "m", 0), -1);
  EXPECT_LT(plat::monotonicMs() - start, zel::kConnectPauseMs);
}

// A receiver on another host (here the node's address, a second address on
// the loopback device of the test's namespace) gets the file only inside
// TLS, after its certificate was verified against the CA the database
// server names; a receiver the bridge cannot verify gets nothing.
class BridgeToNodeTest : public BridgeTest {
 protected:
  static constexpr char kNode[] = "10.77.0.1";
  static constexpr char kReceiver[] = "10.77.0.1:10011";
  void SetUp() override {
    auto ip = zt::runProgram("/usr/sbin/ip", {"addr", "replace", std::string(kNode) + "/32", "dev", "lo"});
    ASSERT_EQ(ip.exitCode, 0) << ip.err;
    ASSERT_TRUE(pki.ok() && pki.issue("node", kNode));
    ASSERT_TRUE(apl.ready());
    ASSERT_TRUE(rig.start({{zel::kCsvAddressEnv, kNode},
                           {zel::kCsvTlsCertEnv, pki.cert("node")},
                           {zel::kCsvTlsKeyEnv, pki.key("node")},
                           {zel::kCsvTlsCaEnv, pki.ca()}}));
    ASSERT_TRUE(zt::waitUntil([] { return zt::readFile("/proc/net/tcp").find("01004D0A:271B") != std::string::npos; },
                              5000));
    zelRpcSetReceiver(kReceiver, nullptr);
  }
  void TearDown() override {
    zelRpcSetReceiver(nullptr, nullptr);
    zelRpcSetReceiverCa(nullptr);
    BridgeTest::TearDown();
  }
  zt::Pki pki;
};

TEST_F(BridgeToNodeTest, VerifiedReceiverGetsTheFileUnverifiedOneNothing) {
  zelRpcSetReceiverCa(pki.ca().c_str());
  writeFile("tls.csv", {"1,a", "2,b"});
  EXPECT_TRUE(fileHolds("tls.csv", "1,a\r\n2,b\r\n"));

  zt::Pki otherCa;  // the receiver's certificate is not from this one
  ASSERT_TRUE(otherCa.ok());
  struct Case {
    const char* what;
    std::string ca;
    std::string line;
  } cases[] = {
      {"no CA set", "", zt::formatText(logtext::kTlsCaUnset, 15, kReceiver)},
      {"a CA file that is not there", pki.folder() + "/none.crt", ""},
      {"another CA", otherCa.ca(),
       zt::formatText(logtext::kTlsHandshakeNG, "certificate verify failed: unable to get local issuer certificate", 15,
                      kReceiver)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zelRpcSetReceiverCa(c.ca.c_str());
    EXPECT_EQ(send(kOpen, rig.data("refused.csv")), -1);
    EXPECT_EQ(zelRpcConnected(), 0);
    EXPECT_STRNE(zelRpcLastFailure(), "");
    if (!c.line.empty()) {
      EXPECT_TRUE(waitForBridgeLog(c.line)) << zelRpcLastFailure();
    }
  }
  EXPECT_FALSE(zt::fileExists(rig.data("refused.csv")));
  EXPECT_TRUE(rig.receiver().running());
  // The receiver saw handshakes that failed, never a header.
  for (const std::string& m : rig.log()) EXPECT_EQ(m.find("OPENCSV_"), std::string::npos) << m;
}

}  // namespace
