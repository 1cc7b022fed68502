// The sample database (sqlscript/): the five procedures of the member site
// with the sample data, called through zelOciCom as the job session worker
// calls them. send_csv_data is a recording stand-in here; the real bridge
// and receiver are tested with the CSV receiver.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_pg.h"
#include "test_support.h"
#include "zel_ocicom.h"

namespace {

const char kCsvStandIn[] = R"sql(
CREATE TABLE zt_csv_calls (seq serial PRIMARY KEY, command text, data text);
CREATE TABLE zt_csv_fail (command text);
CREATE FUNCTION send_csv_data(p_command varchar, p_data varchar) RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO zt_csv_calls (command, data) VALUES (p_command, p_data);
  RETURN CASE WHEN EXISTS (SELECT 1 FROM zt_csv_fail WHERE command = p_command) THEN -1 ELSE 0 END;
END $$;
GRANT ALL ON zt_csv_calls, zt_csv_fail, zt_csv_calls_seq_seq TO PUBLIC;
)sql";

class SampleDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new zt::PgTempDatabase(true);
    ASSERT_TRUE(db_->ok());
    ASSERT_TRUE(zt::pgRunSql(kCsvStandIn, db_->name()));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override {
    char err[zel::kOciErrorBufSize] = {};
    ASSERT_EQ(ocidb_begin(db_->name().c_str(), zt::pgUser().c_str(), zt::pgPassword().c_str(), err), 0) << err;
    ASSERT_TRUE(
        sql("DELETE FROM zel_session; DELETE FROM zel_logon_log; DELETE FROM zt_csv_calls; DELETE FROM zt_csv_fail; "
            "DELETE FROM zel_setting"));
  }
  void TearDown() override { ocidb_end(); }

  static bool sql(const std::string& s) { return zt::pgRunSql(s, db_->name()); }
  static std::string query(const std::string& s) { return zt::pgQuery(s, db_->name()); }

  // The result text of a call that must succeed at the library level.
  static std::string call(const std::string& request) {
    std::vector<char> result(zel::kOciResultBufSize, '\0');
    char err[zel::kOciErrorBufSize] = {};
    int rc = ocidb_callProc(request.c_str(), result.data(), err);
    EXPECT_EQ(rc, 0) << request << ": " << err;
    return result.data();
  }
  static std::string ok(const std::string& utf8Reply) { return "0" + zt::sjis(utf8Reply); }
  static std::string ng(const std::string& utf8Reply) { return "1" + zt::sjis(utf8Reply); }
  // A request of a logged-on page refused for its session.
  static std::string notLoggedOn() { return ng("ログオンしていません。"); }

  // Logs on and returns the session token of the reply "0<token>,<text>".
  static std::string logon(const std::string& user, const std::string& password) {
    std::string r = call("procUserLogon," + user + "," + password);
    EXPECT_EQ(r.substr(0, 1), "0") << r;
    EXPECT_EQ(r.size(), 1u + 32u + 1u + zt::sjis("ログオンしました。").size()) << r;
    return r.size() > 33 ? r.substr(1, 32) : std::string();
  }

  static zt::PgTempDatabase* db_;
};

zt::PgTempDatabase* SampleDbTest::db_ = nullptr;

TEST_F(SampleDbTest, LogonChecksTheHashedPassword) {
  std::string r = call("procUserLogon,user1,pass1");
  ASSERT_EQ(r.size(), 34u + zt::sjis("ログオンしました。").size()) << r;
  EXPECT_EQ(r.substr(0, 1), "0");
  EXPECT_EQ(r.find_first_not_of("0123456789abcdef", 1), 33u) << r;
  EXPECT_EQ(r.substr(33), "," + zt::sjis("ログオンしました。"));
  EXPECT_EQ(query("SELECT count(*) FROM zel_session WHERE user_id = 'user1'"), "1");

  const std::string refused = ng("ユーザーIDまたはパスワードが正しくありません。");
  EXPECT_EQ(call("procUserLogon,user2,pass1"), refused);
  EXPECT_EQ(call("procUserLogon,user2,"), refused);
  EXPECT_EQ(call("procUserLogon,nobody,pass1"), refused);
  EXPECT_EQ(call("procUserLogon,,"), refused);
  EXPECT_EQ(call("procUserLogon,user2"), ng("ログオン要求の形式が正しくありません。"));
  EXPECT_EQ(query("SELECT count(*) FROM zel_session WHERE user_id = 'user2'"), "0");
  EXPECT_EQ(query("SELECT string_agg(event, ' ' ORDER BY id) FROM zel_logon_log WHERE user_id = 'user2'"),
            "LOGON_NG LOGON_NG");

  // Stored as bcrypt hashes only.
  EXPECT_EQ(query("SELECT count(*) FROM zel_user WHERE password_hash LIKE '$2a$%'"), "3");
  EXPECT_EQ(query("SELECT count(*) FROM zel_user WHERE password_hash ~ 'pass'"), "0");
}

TEST_F(SampleDbTest, TokensDifferForEveryLogonAndAreStoredOnlyAsHashes) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 4; ++i) tokens.push_back(logon(i % 2 == 0 ? "user1" : "user2", i % 2 == 0 ? "pass1" : "pass2"));
  std::vector<std::string> sorted = tokens;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "a token came twice";
  EXPECT_EQ(query("SELECT count(*) FROM zel_session"), "4");
  for (const std::string& t : tokens) {
    ASSERT_EQ(t.size(), 32u);
    // Only the SHA-256 of the token is kept; its text is nowhere in the table.
    EXPECT_EQ(query("SELECT count(*) FROM zel_session WHERE token_hash = sha256(convert_to('" + t + "', 'UTF8'))"),
              "1");
    EXPECT_EQ(query("SELECT count(*) FROM zel_session s WHERE position('" + t +
                    "' IN s::text) > 0 OR "
                    "position(decode('" +
                    t + "', 'hex') IN token_hash) > 0"),
              "0");
  }
}

TEST_F(SampleDbTest, LogoffEndsTheSession) {
  const std::string t1 = logon("user1", "pass1");
  const std::string other = logon("user1", "pass1");  // another browser of the same user
  // A user id alone, or another user's, ends nothing.
  for (const std::string& req :
       std::vector<std::string>{"procUserLogoff,user1", "procUserLogoff,,user1", "procUserLogoff," + t1 + ",user2",
                                "procUserLogoff," + t1 + ",", "procUserLogoff,nobody", "procUserLogoff,"}) {
    EXPECT_EQ(call(req), notLoggedOn()) << req;
  }
  EXPECT_EQ(call("procUserLogoff," + t1 + ",user1"), ok("ログオフしました。"));
  EXPECT_EQ(call("procUserLogoff," + t1 + ",user1"), notLoggedOn());
  EXPECT_EQ(call("procGetMemberList," + t1 + ",user1"), notLoggedOn());
  EXPECT_EQ(call("procGetMemberInf," + t1 + ",M0001"), notLoggedOn());
  // The other browser's session lives on.
  EXPECT_EQ(call("procGetMemberList," + other + ",user1")[0], '0');
  EXPECT_EQ(query("SELECT string_agg(event, ' ' ORDER BY id) FROM zel_logon_log WHERE user_id = 'user1'"),
            "LOGON LOGON LOGOFF");
}

TEST_F(SampleDbTest, ExpiredSessionsAreRefused) {
  const std::string t = logon("user3", "pass3");
  const std::string list = "procGetMemberList," + t + ",user3";
  ASSERT_EQ(call(list)[0], '0');
  // 30 minutes after the last use by default.
  ASSERT_TRUE(sql("UPDATE zel_session SET last_used = clock_timestamp() - interval '29 minutes 50 seconds'"));
  ASSERT_EQ(call(list)[0], '0');
  // Every use moves the expiry on.
  EXPECT_EQ(query("SELECT last_used > clock_timestamp() - interval '1 minute' FROM zel_session"), "t");
  ASSERT_TRUE(sql("UPDATE zel_session SET last_used = clock_timestamp() - interval '30 minutes 1 second'"));
  EXPECT_EQ(call(list), notLoggedOn());
  EXPECT_EQ(call("procGetMemberInf," + t + ",M0001"), notLoggedOn());
  EXPECT_EQ(call("procGetZipInf," + t + ",user3"), notLoggedOn());
  EXPECT_EQ(call("procUserLogoff," + t + ",user3"), notLoggedOn());
  // The lifetime is a setting.
  ASSERT_TRUE(sql("INSERT INTO zel_setting VALUES ('session_minutes', '60')"));
  EXPECT_EQ(call(list)[0], '0');
  ASSERT_TRUE(
      sql("UPDATE zel_setting SET value = '1' WHERE name = 'session_minutes'; "
          "UPDATE zel_session SET last_used = clock_timestamp() - interval '61 seconds'"));
  EXPECT_EQ(call(list), notLoggedOn());
  // The next logon clears expired sessions away.
  logon("user2", "pass2");
  EXPECT_EQ(query("SELECT string_agg(user_id, ' ') FROM zel_session"), "user2");
}

// A use moves the last use on only once it is older than a sixtieth of the
// lifetime (30 s of 30 minutes, 1 s of 1 minute): the pages in between only
// read the session.
TEST_F(SampleDbTest, LastUseMovesOnOnlyWhenOlderThanASixtiethOfTheLifetime) {
  const std::string t = logon("user3", "pass3");
  const std::string list = "procGetMemberList," + t + ",user3";
  const std::string age = "SELECT extract(epoch FROM clock_timestamp() - last_used)::int FROM zel_session";
  struct Case {
    const char* minutes;  // session_minutes, or empty for the default
    const char* lastUse;  // how long ago the last use was
    bool movesOn;
  };
  for (const Case& c : {Case{"", "20 seconds", false}, Case{"", "40 seconds", true}, Case{"1", "2 seconds", true},
                        Case{"1", "0.5 seconds", false}}) {
    SCOPED_TRACE(std::string(c.minutes) + " " + c.lastUse);
    ASSERT_TRUE(sql(std::string("DELETE FROM zel_setting WHERE name = 'session_minutes'") +
                    (*c.minutes ? std::string("; INSERT INTO zel_setting VALUES ('session_minutes', '") + c.minutes + "')"
                                : std::string())));
    ASSERT_TRUE(sql(std::string("UPDATE zel_session SET last_used = clock_timestamp() - interval '") + c.lastUse + "'"));
    const std::string before = query("SELECT last_used FROM zel_session");
    ASSERT_EQ(call(list)[0], '0');
    EXPECT_EQ(query("SELECT last_used FROM zel_session") != before, c.movesOn) << query(age);
  }
}

// What the pages a logged-on user views again and again run is PL/pgSQL
// (plans kept for the session) or SQL that the planner inlines: a SQL
// function run through the function executor is parsed and planned again at
// every call, which once took most of the database's time per page. Such
// calls are the ones pg_stat_xact_user_functions counts.
TEST_F(SampleDbTest, ViewedPagesRunNoSqlFunctionThatIsPlannedAtEveryCall) {
  const std::string t = logon("user1", "pass1");
  ASSERT_TRUE(sql("INSERT INTO zel_setting VALUES ('session_minutes', '30')"));
  struct Page {
    const char* proc;
    const char* message;  // after the token
  };
  for (const Page& page : {Page{"procGetMemberList", "user1"}, Page{"procGetMemberInf", "M0001"}}) {
    SCOPED_TRACE(page.proc);
    const std::string out =
        query(std::string("SET track_functions = 'all'; CALL ") + page.proc + "('" + t + "," + page.message +
              "', NULL, NULL); "
              "SELECT 'sql functions run: ' || coalesce(string_agg(p.proname, ' '), '') "
              "FROM pg_stat_xact_user_functions f JOIN pg_proc p ON p.oid = f.funcid "
              "JOIN pg_language l ON l.oid = p.prolang WHERE l.lanname = 'sql'");
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "sql functions run: ");
    EXPECT_NE(out.find("|0\n"), std::string::npos) << "the call itself must succeed: " << out;
  }
}

TEST_F(SampleDbTest, MemberListForLoggedOnUsers) {
  EXPECT_EQ(call("procGetMemberList,user1"), notLoggedOn());
  const std::string t = logon("user1", "pass1");
  // Another browser that posts user1's id has no token: refused; so is a
  // token that is not one, or one of another user.
  for (const std::string& req :
       std::vector<std::string>{"procGetMemberList,user1", "procGetMemberList,,user1",
                                "procGetMemberList,00000000000000000000000000000000,user1",
                                "procGetMemberList," + t.substr(0, 31) + ",user1", "procGetMemberList," + t + ",user2",
                                "procGetMemberList," + t}) {
    EXPECT_EQ(call(req), notLoggedOn()) << req;
  }
  std::string r = call("procGetMemberList," + t + ",user1");
  ASSERT_EQ(r[0], '0');
  std::vector<std::string> lines = zt::splitLines(zt::utf8(r.substr(1)));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "M0001,山田　太郎,営業部");
  EXPECT_EQ(lines[7], "M0008,中村　さくら,企画部");
  EXPECT_EQ(lines[9], "M0010,加藤　恵,営業部");
}

TEST_F(SampleDbTest, MemberListStopsAtWholeLinesWithinTheReplyLimit) {
  ASSERT_TRUE(
      sql("INSERT INTO zel_member SELECT 'X' || lpad(i::text, 4, '0'), repeat('長', 15), repeat('ナ', 15), "
          "'0', '0', '1000001', '', '', 'G01' FROM generate_series(1, 600) i"));
  std::string r = call("procGetMemberList," + logon("user3", "pass3") + ",user3");
  ASSERT_TRUE(sql("DELETE FROM zel_member WHERE member_id LIKE 'X%'"));
  ASSERT_EQ(r[0], '0');
  const std::string body = r.substr(1);
  EXPECT_LE(body.size(), zel::kProcMessageMax);
  EXPECT_GT(body.size(), zel::kProcMessageMax - 60) << "filled up to the last whole line";
  std::vector<std::string> lines = zt::splitLines(zt::utf8(body));
  EXPECT_EQ(
      lines.back(), lines.back().substr(0, 5) + "," +
                        [] {
                          std::string n;
                          for (int i = 0; i < 15; ++i) n += "長";
                          return n;
                        }() +
                        ",営業部")
      << "the last line is whole";
  for (const auto& l : lines) {
    EXPECT_EQ(std::count(l.begin(), l.end(), ','), 2) << l;
  }
  EXPECT_NE(body.back(), '\n');
}

TEST_F(SampleDbTest, MemberRecordHasEightFields) {
  // A member's telephone and address only for a logged-on session.
  EXPECT_EQ(call("procGetMemberInf,M0001"), notLoggedOn());
  EXPECT_EQ(call("procGetMemberInf,,M0001"), notLoggedOn());
  EXPECT_EQ(call("procGetMemberInf,zzz,M0001"), notLoggedOn());
  const std::string t = logon("user2", "pass2");
  EXPECT_EQ(call("procGetMemberInf," + t + ",M0001"),
            ok("山田　太郎,ヤマダ　タロウ,0332121234,09011112222,1000005,"
               "営業一筋二十年。お客様第一がモットーです。,東京都千代田区丸の内1-1-1,営業部"));
  EXPECT_EQ(call("procGetMemberInf," + t + ",init"), ng("該当するメンバーがいません。"));
  EXPECT_EQ(call("procGetMemberInf," + t + ","), ng("該当するメンバーがいません。"));
  // Every sample record fits the detail page's fields (Shift_JIS bytes).
  EXPECT_EQ(query("SELECT count(*) FROM zel_member WHERE zel_sjis_octets(member_name) > 30 OR "
                  "zel_sjis_octets(member_kana) > 30 OR length(tel) > 10 OR length(mobile) > 11 OR "
                  "zel_sjis_octets(introduction) > 100 OR zel_sjis_octets(address) > 86"),
            "0");
}

TEST_F(SampleDbTest, ZipFileThroughTheCsvBridge) {
  ASSERT_TRUE(sql("INSERT INTO zel_setting VALUES ('csv_folder', '/srv/zel/data/')"));
  EXPECT_EQ(call("procGetZipInf,user1"), notLoggedOn());
  const std::string t = logon("user1", "pass1");
  EXPECT_EQ(call("procGetZipInf,,user1"), notLoggedOn());
  EXPECT_EQ(call("procGetZipInf," + t + ",user2"), notLoggedOn());
  EXPECT_EQ(query("SELECT count(*) FROM zt_csv_calls"), "0");

  std::string r = call("procGetZipInf," + t + ",user1");
  ASSERT_EQ(r[0], '0');
  const std::string name = r.substr(1);
  // zip_user1_YYYYMMDDHHMMSSuuuuuu.csv
  ASSERT_EQ(name.size(), 10u + 20u + 4u) << name;
  EXPECT_EQ(name.substr(0, 10), "zip_user1_");
  EXPECT_EQ(name.find_first_not_of("0123456789", 10), 30u) << name;
  EXPECT_EQ(name.substr(30), ".csv");

  EXPECT_EQ(query("SELECT command || ' ' || data FROM zt_csv_calls ORDER BY seq LIMIT 1"),
            "OPENCSV_ /srv/zel/data/" + name);
  EXPECT_EQ(query("SELECT data FROM zt_csv_calls WHERE command = 'PUTCSV__' ORDER BY seq LIMIT 1"),
            "0600001,\"北海道\",\"札幌市中央区\",\"北一条西\",\"ホッカイドウ\",\"サッポロシチュウオウク\","
            "\"キタ1ジョウニシ\"");
  EXPECT_EQ(query("SELECT count(*) FROM zt_csv_calls WHERE command = 'PUTCSV__'"),
            query("SELECT count(*) FROM zel_zip"));
  EXPECT_EQ(query("SELECT command || '[' || data || ']' FROM zt_csv_calls ORDER BY seq DESC LIMIT 1"), "CLOSECSV[]");

  // Every call gets a file of its own (the receiver appends).
  std::string again = call("procGetZipInf," + t + ",user1");
  EXPECT_NE(again, r);
}

TEST_F(SampleDbTest, ZipFileFailures) {
  const std::string zip = "procGetZipInf," + logon("user2", "pass2") + ",user2";
  EXPECT_EQ(call(zip), ng("郵便番号ファイルの出力先(csv_folder)が設定されていません。"));
  EXPECT_EQ(query("SELECT count(*) FROM zt_csv_calls"), "0");

  ASSERT_TRUE(sql("INSERT INTO zel_setting VALUES ('csv_folder', '/srv/zel/data')"));
  ASSERT_TRUE(sql("INSERT INTO zt_csv_fail VALUES ('OPENCSV_')"));
  EXPECT_EQ(call(zip), ng("郵便番号ファイルを作成できません。"));
  EXPECT_EQ(query("SELECT string_agg(command, ' ' ORDER BY seq) FROM zt_csv_calls"), "OPENCSV_");

  // A line that cannot be sent still ends the file.
  ASSERT_TRUE(sql("DELETE FROM zt_csv_fail; DELETE FROM zt_csv_calls; INSERT INTO zt_csv_fail VALUES ('PUTCSV__')"));
  EXPECT_EQ(call(zip), ng("郵便番号ファイルの書き込みに失敗しました。"));
  EXPECT_EQ(query("SELECT string_agg(command, ' ' ORDER BY seq) FROM zt_csv_calls"), "OPENCSV_ PUTCSV__ CLOSECSV");

  ASSERT_TRUE(sql("DELETE FROM zt_csv_fail; INSERT INTO zt_csv_fail VALUES ('CLOSECSV')"));
  EXPECT_EQ(call(zip), ng("郵便番号ファイルを閉じられません。"));
}

TEST(SampleScripts, CsvFolderFromPsqlVariable) {
  zt::PgTempDatabase db(false);
  ASSERT_TRUE(db.ok());
  zt::RunResult r =
      zt::psqlAsUser(db.name(), {"-v", "csv_folder=/opt/zel's data", "-f", zt::sourceDir() + "/sqlscript/sql_tbl.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(zt::pgQuery("SELECT value FROM zel_setting WHERE name = 'csv_folder'", db.name()), "/opt/zel's data");
  // Running the table script again resets the schema without failing.
  r = zt::psqlAsUser(db.name(), {"-f", zt::sourceDir() + "/sqlscript/sql_tbl.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(zt::pgQuery("SELECT count(*) FROM zel_setting", db.name()), "0");
}

}  // namespace
