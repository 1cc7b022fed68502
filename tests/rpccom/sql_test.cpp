// send_csv_data called from SQL: the module zelRpcCom loaded by a real
// PostgreSQL server writes through the real zelGetCsvFile.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include "csv_harness.h"
#include "private_cluster.h"
#include "zel_logtext_getcsvfile.h"
#include "zel_logtext_rpccom.h"
#include "zel_rpccom.h"
#include "zel_logrecord.h"

namespace {

using csvt::message;

constexpr char kBridgeName[] = "sendCsvData";

namespace logtext = zel::logtext::rpccom;

// The unknown-command line for `command`, as the bridge writes it (Shift_JIS).
std::string unknownCommand(const std::string& command) {
  return zt::sjis(zt::formatText(logtext::kUnknownCommand, static_cast<int>(command.size()), command.c_str()));
}

pgt::PrivateCluster* gCluster = nullptr;

class ClusterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static pgt::PrivateCluster cluster;
    std::string err = cluster.start();
    ASSERT_EQ(err, "");
    err = cluster.loadSampleDatabase();
    ASSERT_EQ(err, "");
    gCluster = &cluster;
  }
  void TearDown() override {
    if (gCluster != nullptr) gCluster->stop();
  }
};
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gCluster, nullptr);
    ASSERT_TRUE(apl.ready());
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(db.ok()) << db.error();
  }
  void TearDown() override {
    db.finish();
    apl.stop();
  }

  bool fileHolds(const std::string& name, const std::string& bytes) const {
    return zt::waitUntil([&] { return zt::readFile(rig.data(name)) == bytes; }, 5000);
  }
  void writeFile(pgt::Session& s, const std::string& name, const std::vector<std::string>& lines) {
    ASSERT_EQ(s.sendCsv("OPENCSV_", rig.data(name).c_str()), 0) << s.error();
    for (const auto& l : lines) ASSERT_EQ(s.sendCsv("PUTCSV__", l.c_str()), 0) << s.error();
    ASSERT_EQ(s.sendCsv("CLOSECSV", ""), 0) << s.error();
  }
  std::vector<std::string> bridgeLog() const { return csvt::logMessages(rig.home(), zel::kAplLogFile, kBridgeName); }
  bool waitForBridgeLog(const std::string& text) const {
    return csvt::waitForLog(rig.home(), zel::kAplLogFile, kBridgeName, text);
  }

  csvt::ReceiverRig rig;
  zt::LogReceiverProcess apl{"zelAplLog", zel::kPortAplLog};
  pgt::Session db{*gCluster};
};

TEST_F(SqlTest, TwoFilesOnTwoConnections) {
  writeFile(db, "a.csv", {"1,a", "2,b"});
  pgt::Session other(*gCluster);
  ASSERT_TRUE(other.ok()) << other.error();
  writeFile(other, "b.csv", {"3,c"});
  writeFile(db, "c.csv", {"4,d"});
  EXPECT_TRUE(fileHolds("a.csv", "1,a\r\n2,b\r\n"));
  EXPECT_TRUE(fileHolds("b.csv", "3,c\r\n"));
  EXPECT_TRUE(fileHolds("c.csv", "4,d\r\n"));
  EXPECT_TRUE(rig.receiver().running());
  EXPECT_TRUE(bridgeLog().empty());
}

TEST_F(SqlTest, AppendsEmptyLinesAndEmptyFiles) {
  ASSERT_TRUE(zt::writeFile(rig.data("old.csv"), "old\r\n"));
  writeFile(db, "old.csv", {"new", ""});
  ASSERT_EQ(db.sendCsv("OPENCSV_", rig.data("old.csv").c_str()), 0);
  ASSERT_EQ(db.sendCsv("PUTCSV__", nullptr), 0);  // NULL: an empty line too
  ASSERT_EQ(db.sendCsv("CLOSECSV", nullptr), 0);
  writeFile(db, "empty.csv", {});
  writeFile(db, "marker.csv", {"m"});
  EXPECT_TRUE(fileHolds("marker.csv", "m\r\n"));
  EXPECT_EQ(zt::readFile(rig.data("old.csv")), "old\r\nnew\r\n\r\n\r\n");
  EXPECT_TRUE(zt::fileExists(rig.data("empty.csv")));
  EXPECT_EQ(zt::readFile(rig.data("empty.csv")), "");
}

// The database holds UTF-8; the file gets Shift_JIS, as every file of the system.
TEST_F(SqlTest, TextReachesTheFileInShiftJis) {
  writeFile(db, "jp.csv", {"100-0001,東京都,千代田区,ｶﾅ"});
  EXPECT_TRUE(fileHolds("jp.csv", zt::sjis("100-0001,東京都,千代田区,ｶﾅ") + "\r\n"));
}

TEST_F(SqlTest, FailuresReturnMinusOne) {
  EXPECT_EQ(db.sendCsv("PUTCSV__", "x"), -1);
  EXPECT_EQ(db.sendCsv("CLOSECSV", ""), -1);
  EXPECT_EQ(db.sendCsv("opencsv_", rig.data("x.csv").c_str()), -1);
  EXPECT_EQ(db.sendCsv(nullptr, nullptr), -1);
  EXPECT_TRUE(waitForBridgeLog(unknownCommand("")));
  EXPECT_EQ(bridgeLog(), (std::vector<std::string>{logtext::kPutSendNG, logtext::kCloseSendNG,
                                                   unknownCommand("opencsv_"), unknownCommand("")}));
  EXPECT_TRUE(rig.receiver().running());
}

// A procedure that fails mid-file must not leave the receiver waiting for
// this session: the file is closed where it stands and the next one goes.
TEST_F(SqlTest, RolledBackFileIsClosed) {
  std::string err =
      db.exec("DO $$ BEGIN PERFORM send_csv_data('OPENCSV_', '" + rig.data("r.csv") +
              "'); PERFORM send_csv_data('PUTCSV__', 'kept'); RAISE EXCEPTION 'procedure failed'; END $$");
  EXPECT_NE(err.find("procedure failed"), std::string::npos) << err;
  pgt::Session other(*gCluster);
  writeFile(other, "next.csv", {"n"});
  EXPECT_TRUE(fileHolds("next.csv", "n\r\n"));
  EXPECT_EQ(zt::readFile(rig.data("r.csv")), "kept\r\n");  // a rollback takes no line back
  EXPECT_TRUE(waitForBridgeLog(zt::formatText(logtext::kFileClosed, "transaction abort")));
  EXPECT_TRUE(rig.receiver().running());
  // The session goes on with a fresh file.
  writeFile(db, "again.csv", {"g"});
  EXPECT_TRUE(fileHolds("again.csv", "g\r\n"));
}

// A character Shift_JIS cannot hold fails the call before anything is sent.
TEST_F(SqlTest, UnconvertibleTextFailsTheStatement) {
  ASSERT_EQ(db.sendCsv("OPENCSV_", rig.data("u.csv").c_str()), 0);
  ASSERT_EQ(db.sendCsv("PUTCSV__", "ok"), 0);
  EXPECT_EQ(db.sendCsv("PUTCSV__", "smile \xF0\x9F\x98\x80"), INT_MIN);
  EXPECT_NE(db.error().find("SJIS"), std::string::npos) << db.error();
  EXPECT_TRUE(waitForBridgeLog(zt::formatText(logtext::kFileClosed, "transaction abort")));
  EXPECT_TRUE(fileHolds("u.csv", "ok\r\n"));
  writeFile(db, "after.csv", {"a"});
  EXPECT_TRUE(fileHolds("after.csv", "a\r\n"));
}

// A session that ends mid-file closes it; the receiver keeps running.
TEST_F(SqlTest, SessionEndClosesTheFile) {
  ASSERT_EQ(db.sendCsv("OPENCSV_", rig.data("s.csv").c_str()), 0);
  ASSERT_EQ(db.sendCsv("PUTCSV__", "1"), 0);
  db.finish();
  EXPECT_TRUE(waitForBridgeLog(zt::formatText(logtext::kFileClosed, "session end")));
  pgt::Session other(*gCluster);
  writeFile(other, "t.csv", {"2"});
  EXPECT_TRUE(fileHolds("t.csv", "2\r\n"));
  EXPECT_EQ(zt::readFile(rig.data("s.csv")), "1\r\n");
  EXPECT_TRUE(rig.receiver().running());
}

// The sample application's postal-code file: procGetZipInf writes it through
// send_csv_data into the folder of the setting csv_folder.
class ZipExportTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    setFolder(rig.home().path("data"));
    std::vector<std::string> logon = db.row("CALL procUserLogon('user1,pass1', NULL, NULL)");
    ASSERT_EQ(logon.back(), "0");
    // The reply starts with the session's token; the request carries it.
    token_ = logon[0].substr(0, logon[0].find(','));
  }
  void setFolder(const std::string& folder) {
    ASSERT_EQ(db.value("INSERT INTO zel_setting (name, value) VALUES ('csv_folder', $1) "
                       "ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value RETURNING value",
                       {folder}),
              folder);
  }
  // procGetZipInf's reply text and result.
  std::vector<std::string> exportFile() { return db.row("CALL procGetZipInf('" + token_ + ",user1', NULL, NULL)"); }
  // The reply names a file of this user that holds every postal code: the
  // lines as the database holds them, in Shift_JIS, CR LF each.
  void expectWholeFile(const std::vector<std::string>& reply) {
    ASSERT_EQ(reply.size(), 2u) << reply[0];
    ASSERT_EQ(reply[1], "0") << reply[0];
    const std::string& name = reply[0];
    EXPECT_EQ(name.rfind("zip_user1_", 0), 0u) << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    std::string lines = db.value(
        "SELECT string_agg(concat_ws(',', z.zip_code, zel_csv_field(c.pref_name), zel_csv_field(c.city_name), "
        "zel_csv_field(z.town_name), zel_csv_field(c.pref_kana), zel_csv_field(c.city_kana), "
        "zel_csv_field(z.town_kana)) || E'\r\n', '' ORDER BY z.zip_code, z.town_name) "
        "FROM zel_zip z JOIN zel_city c USING (city_code)");
    ASSERT_GT(lines.size(), 100u) << lines;
    std::string expected = zt::sjis(lines);
    // The answer came after the receiver closed the file: no waiting.
    EXPECT_EQ(zt::readFile(rig.data(name)), expected) << name;
  }
  std::vector<std::string> dataFiles() const { return zt::listFolder(rig.home().path("data")); }

  std::string token_;
};

TEST_F(ZipExportTest, PostalCodeFileOfTheSampleProcedure) {
  expectWholeFile(exportFile());
  EXPECT_TRUE(rig.receiver().running());
  EXPECT_TRUE(bridgeLog().empty());
}

// A folder that does not exist: the procedure answers its error, not a file
// name, and the next export (with the folder there) works.
TEST_F(ZipExportTest, MissingFolderAnswersTheError) {
  setFolder(rig.home().path("data/missing"));
  const auto before = dataFiles();
  EXPECT_EQ(exportFile(), (std::vector<std::string>{"郵便番号ファイルを作成できません。", "1"}));
  EXPECT_TRUE(waitForBridgeLog(logtext::kOpenRefused));
  EXPECT_EQ(dataFiles(), before);
  setFolder(rig.home().path("data"));
  expectWholeFile(exportFile());
  EXPECT_TRUE(rig.receiver().running());
}

// One idle connection holds up nobody: the export is written whole. With
// every place of the receiver held by senders that opened a file and went
// idle, the receiver never answers the open: the procedure answers its
// error (no file appears later), and once the holders are gone the next
// export works.
TEST_F(ZipExportTest, HeldReceiverAnswersTheError) {
  csvt::Peer idle;
  ASSERT_TRUE(idle.ok());
  expectWholeFile(exportFile());

  std::vector<std::unique_ptr<csvt::Peer>> holders;
  for (int i = 0; i < zel::kCsvMaxSenders; ++i) {
    holders.push_back(std::make_unique<csvt::Peer>());
    ASSERT_TRUE(holders.back()->send(message("OPENCSV_", rig.data("held" + std::to_string(i) + ".csv"))));
  }
  ASSERT_TRUE(zt::waitUntil(
      [&] {
        for (int i = 0; i < zel::kCsvMaxSenders; ++i) {
          if (!zt::fileExists(rig.data("held" + std::to_string(i) + ".csv"))) return false;
        }
        return true;
      },
      5000));
  const auto before = dataFiles();
  EXPECT_EQ(exportFile(), (std::vector<std::string>{"郵便番号ファイルを作成できません。", "1"}));
  EXPECT_TRUE(waitForBridgeLog(zt::formatText(logtext::kOpenUnanswered, ETIMEDOUT)));
  holders.clear();
  EXPECT_TRUE(rig.waitForLog(zel::logtext::getcsvfile::kSenderGone));
  EXPECT_EQ(dataFiles(), before);
  expectWholeFile(exportFile());
  EXPECT_TRUE(rig.receiver().running());
}

TEST_F(SqlTest, ReceiverDownReturnsMinusOneAfterRetries) {
  csvt::Peer stop;
  ASSERT_TRUE(stop.send(csvt::header("FINISH__", 0)));
  ASSERT_TRUE(rig.ended());
  EXPECT_EQ(db.sendCsv("OPENCSV_", rig.data("x.csv").c_str()), -1);
  EXPECT_TRUE(waitForBridgeLog(zt::formatText(logtext::kConnectNG, 111, 5)));
  EXPECT_EQ(bridgeLog().size(), 6u);
}

}  // namespace
