// zelOciCom against the private PostgreSQL cluster: a fresh database with
// the test procedures, logged on as the system's role.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_pg.h"
#include "test_support.h"
#include "zel_ocicom.h"

namespace {

constexpr char kUntouched = '#';

class OciComTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new zt::PgTempDatabase(false);
    ASSERT_TRUE(db_->ok());
    ASSERT_TRUE(zt::pgRunSqlFile(zt::sourceDir() + "/tests/ocicom/ocicom_test_procs.sql", db_->name()));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override {
    char err[zel::kOciErrorBufSize] = {};
    ASSERT_EQ(ocidb_begin(db_->name().c_str(), zt::pgUser().c_str(), zt::pgPassword().c_str(), err), 0) << err;
  }
  void TearDown() override { EXPECT_EQ(ocidb_end(), 0); }

  struct Call {
    int rc;
    std::string result;  // result text, or the untouched marker
    std::string err;
  };
  static Call call(const std::string& request) {
    std::vector<char> result(zel::kOciResultBufSize + 1, kUntouched);
    result[zel::kOciResultBufSize] = '\0';
    std::vector<char> err(zel::kOciErrorBufSize, 'e');
    err[zel::kOciErrorBufSize - 1] = '\0';
    int rc = ocidb_callProc(request.c_str(), result.data(), err.data());
    return {rc, result.data(), err.data()};
  }
  static bool untouched(const Call& c) { return c.result == std::string(zel::kOciResultBufSize, kUntouched); }

  static zt::PgTempDatabase* db_;
};

zt::PgTempDatabase* OciComTest::db_ = nullptr;

// A setting of the session lasts for the session (transactions of calls do
// not take it back) and ends with it: a reconnected session has none.
TEST_F(OciComTest, SessionValues) {
  char err[zel::kOciErrorBufSize] = {};
  ASSERT_EQ(ocidb_setSessionValue("zel.csv_key", "abcdefgh-_012345", err), 0) << err;
  EXPECT_EQ(call("zt_setting,zel.csv_key").result, "0abcdefgh-_012345");
  EXPECT_EQ(call("zt_setting,zel.csv_key").result, "0abcdefgh-_012345");
  // Name and value travel as parameters: nothing in them is a statement.
  ASSERT_EQ(ocidb_setSessionValue("zel.csv_receiver", "x'); DROP TABLE zt_kept; --", err), 0) << err;
  EXPECT_EQ(call("zt_setting,zel.csv_receiver").result, "0x'); DROP TABLE zt_kept; --");
  // A setting that is not a custom one and does not exist: the server's error.
  EXPECT_EQ(ocidb_setSessionValue("no_such_setting", "1", err), zel::kOciError);
  EXPECT_NE(std::string(err).find("no_such_setting"), std::string::npos) << err;
  ASSERT_EQ(ocidb_reconnect(err), 0) << err;
  EXPECT_EQ(call("zt_setting,zel.csv_key").result, "0");
  ocidb_end();
  EXPECT_EQ(ocidb_setSessionValue("zel.csv_key", "x", err), zel::kOciNoResult);
  ASSERT_EQ(ocidb_begin(db_->name().c_str(), zt::pgUser().c_str(), zt::pgPassword().c_str(), err), 0) << err;
}

TEST_F(OciComTest, SuccessAbc) {
  Call c = call("zt_abc,anything");
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.result, "0abc");
}

TEST_F(OciComTest, RequestMessageTravelsWhole) {
  EXPECT_EQ(call("zt_echo,a,b,,c").result, "0a,b,,c");
  EXPECT_EQ(call("zt_echo,").result, "0");
  // Quotes and semicolons in the message are data, never SQL.
  EXPECT_EQ(call("zt_echo,x'); DROP TABLE zt_kept; --").result, "0x'); DROP TABLE zt_kept; --");
  EXPECT_EQ(zt::pgQuery("SELECT count(*) FROM zt_kept", db_->name()), "0");
}

TEST_F(OciComTest, NamesAreFoldedAndMayBeQualified) {
  EXPECT_EQ(call("ZT_ABC,").result, "0abc");
  EXPECT_EQ(call("zt_pkg.inner_proc,q").result, "0inner:q");
  EXPECT_EQ(call("ZT_PKG.Inner_Proc,q").result, "0inner:q");
}

TEST_F(OciComTest, ResultDigit) {
  EXPECT_EQ(call("zt_result,5").result, "1r");
  EXPECT_EQ(call("zt_result,-1").result, "1r");
  EXPECT_EQ(call("zt_result,0").result, "0r");
  // Outputs left NULL: result as if left at 0, empty reply.
  Call c = call("zt_untouched,");
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.result, "0");
}

TEST_F(OciComTest, WarningCountsAsSuccess) {
  Call c = call("zt_warning,");
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.result, "0warned");
}

TEST_F(OciComTest, UnknownProcedureAndExceptionGiveTheMessage) {
  Call c = call("zt_nosuch,x");
  EXPECT_EQ(c.rc, -1);
  EXPECT_TRUE(untouched(c));
  EXPECT_NE(c.err.find("ERROR:  procedure zt_nosuch(unknown, unknown, unknown) does not exist"), std::string::npos)
      << c.err;

  c = call("zt_raise,boom happened");
  EXPECT_EQ(c.rc, -1);
  EXPECT_EQ(c.err, "ERROR:  boom happened");
  EXPECT_TRUE(untouched(c));

  c = call("zt_no_outputs,x");
  EXPECT_EQ(c.rc, -1);
  EXPECT_NE(c.err.find("zt_no_outputs"), std::string::npos) << c.err;

  // The session stays usable.
  EXPECT_EQ(call("zt_abc,").result, "0abc");
}

TEST_F(OciComTest, LongErrorTextIsCutWithinItsBuffer) {
  // 400 Japanese characters: 800 bytes in Shift_JIS, cut at a character.
  std::string msg;
  for (int i = 0; i < 400; ++i) msg += "あ";
  Call c = call("zt_raise," + zt::sjis(msg));
  EXPECT_EQ(c.rc, -1);
  EXPECT_LE(c.err.size(), zel::kOciErrorBufSize - 1);
  EXPECT_GT(c.err.size(), 400u);
  EXPECT_NO_THROW(zt::utf8(c.err)) << "no character split";
}

TEST_F(OciComTest, BadNamesNeverReachTheDatabase) {
  const std::string n63(63, 'a');
  const std::vector<std::string> bad = {
      "nocomma",    "",          ",msg",
      "zt_abc;,x",  "zt_abc',x", "\"zt_abc\",x",
      "zt_abc(),x", "zt abc,x",  "zt_abc;drop table zt_kept,x",
      "a..b,x",     ".a,x",      n63 + ",x",
      "1a,x",       "a-b,x",
  };
  for (const auto& text : bad) {
    Call c = call(text);
    EXPECT_EQ(c.rc, -98) << text;
    EXPECT_EQ(c.err, "") << text;
    EXPECT_TRUE(untouched(c)) << text;
  }
  // 62 characters is a name: it reaches the database, which knows none.
  EXPECT_EQ(call(std::string(62, 'a') + ",x").rc, -1);
}

TEST_F(OciComTest, LongestReplyWholeAndLongerRefused) {
  Call c = call("zt_repeat," + std::to_string(zel::kProcMessageMax));
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.result, "0" + std::string(zel::kProcMessageMax, 'x'));

  c = call("zt_repeat," + std::to_string(zel::kProcMessageMax + 1));
  EXPECT_EQ(c.rc, -1);
  EXPECT_TRUE(untouched(c));
  EXPECT_NE(c.err.find("10168"), std::string::npos) << c.err;
}

TEST_F(OciComTest, LongestRequestWholeAndLongerRefused) {
  Call c = call("zt_keep," + std::string(zel::kProcMessageMax, 'y'));
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.result, "0" + std::to_string(zel::kProcMessageMax));

  c = call("zt_keep," + std::string(zel::kProcMessageMax + 1, 'y'));
  EXPECT_EQ(c.rc, -97);
  EXPECT_EQ(c.err, "");
  EXPECT_TRUE(untouched(c));
  EXPECT_EQ(zt::pgQuery("SELECT count(*) FROM zt_kept WHERE length(msg) > 10168", db_->name()), "0");
  ASSERT_TRUE(zt::pgRunSql("DELETE FROM zt_kept", db_->name()));
}

TEST_F(OciComTest, ShiftJisTravelsAndTheDatabaseKeepsUtf8) {
  const std::string text = "日本語のテキスト、ﾊﾝｶｸ、①髙";
  Call c = call("zt_keep," + zt::sjis(text));
  ASSERT_EQ(c.rc, 0) << c.err;
  EXPECT_EQ(c.result, "016");  // characters, not bytes
  EXPECT_EQ(zt::pgQuery("SELECT msg FROM zt_kept", db_->name()), text);
  ASSERT_TRUE(zt::pgRunSql("DELETE FROM zt_kept", db_->name()));

  EXPECT_EQ(call("zt_echo," + zt::sjis(text)).result, "0" + zt::sjis(text));
  EXPECT_EQ(call("zt_japanese,").result, "0" + zt::sjis("郵便番号ﾒﾝﾊﾞｰ①髙"));
}

// Logon cases run without the fixture's session.
class OciComLogonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new zt::PgTempDatabase(false);
    ASSERT_TRUE(db_->ok());
    ASSERT_TRUE(zt::pgRunSqlFile(zt::sourceDir() + "/tests/ocicom/ocicom_test_procs.sql", db_->name()));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void TearDown() override { ocidb_end(); }
  static zt::PgTempDatabase* db_;
};

zt::PgTempDatabase* OciComLogonTest::db_ = nullptr;

TEST_F(OciComLogonTest, WrongPasswordAndUnknownDatabase) {
  char err[zel::kOciErrorBufSize] = {};
  EXPECT_EQ(ocidb_begin(db_->name().c_str(), zt::pgUser().c_str(), "wrong", err), -1);
  EXPECT_NE(std::string(err).find("password authentication failed"), std::string::npos) << err;
  EXPECT_EQ(ocidb_end(), 0);  // harmless after a failed logon
  EXPECT_EQ(ocidb_end(), 0);

  EXPECT_EQ(ocidb_begin("zt_no_such_db", zt::pgUser().c_str(), zt::pgPassword().c_str(), err), -1);
  EXPECT_NE(std::string(err).find("database \"zt_no_such_db\" does not exist"), std::string::npos) << err;
}

TEST_F(OciComLogonTest, CallWithoutSessionAndSecondBegin) {
  char result[zel::kOciResultBufSize] = "untouched";
  char err[zel::kOciErrorBufSize] = "x";
  EXPECT_EQ(ocidb_callProc("zt_abc,", result, err), -2);
  EXPECT_STREQ(err, "");
  // Bad names are refused before anything else, session or not.
  EXPECT_EQ(ocidb_callProc("zt abc,", result, err), -98);
  EXPECT_STREQ(result, "untouched");

  ASSERT_EQ(ocidb_begin(db_->name().c_str(), zt::pgUser().c_str(), zt::pgPassword().c_str(), err), 0) << err;
  EXPECT_EQ(ocidb_begin(db_->name().c_str(), zt::pgUser().c_str(), zt::pgPassword().c_str(), err), -1);
  EXPECT_NE(std::string(err).find("already open"), std::string::npos);
  EXPECT_EQ(ocidb_callProc("zt_abc,", result, err), 0);
  EXPECT_STREQ(result, "0abc");
  EXPECT_EQ(ocidb_end(), 0);
  EXPECT_EQ(ocidb_callProc("zt_abc,", result, err), -2);
}

TEST_F(OciComLogonTest, ConnectIdentifierNamesAServiceFirst) {
  zt::TempHome home;
  const std::string file = home.path("conf/pg_service.conf");
  // The service names the test database; a database of the service's name
  // does not exist, so only the service lookup can succeed.
  ASSERT_TRUE(zt::writeFile(file, "[zt_service]\ndbname=" + db_->name() + "\n"));
  setenv("PGSERVICEFILE", file.c_str(), 1);
  EXPECT_EQ(ocidb_isService("zt_service"), 1);
  EXPECT_EQ(ocidb_isService(db_->name().c_str()), 0);
  char err[zel::kOciErrorBufSize] = {};
  ASSERT_EQ(ocidb_begin("zt_service", zt::pgUser().c_str(), zt::pgPassword().c_str(), err), 0) << err;
  char result[zel::kOciResultBufSize] = {};
  EXPECT_EQ(ocidb_callProc("zt_abc,", result, err), 0);
  EXPECT_STREQ(result, "0abc");
  ocidb_end();
  unsetenv("PGSERVICEFILE");
}

TEST_F(OciComLogonTest, ConnectionValuesCannotAddKeywords) {
  // A connect identifier that looks like a connection string is a name.
  char err[zel::kOciErrorBufSize] = {};
  std::string id = "dbname=" + db_->name() + " user=" + zt::pgSuperuser();
  EXPECT_EQ(ocidb_begin(id.c_str(), zt::pgUser().c_str(), zt::pgPassword().c_str(), err), -1);
  EXPECT_NE(std::string(err).find("does not exist"), std::string::npos) << err;
}

}  // namespace

namespace {

// The session's server process, ended from outside as a database restart
// ends it: the library says the session is down without waiting, a call
// fails, and a reconnect with the first logon's settings serves again.
TEST_F(OciComTest, SessionEndedByTheServerIsSeenAndReconnected) {
  EXPECT_EQ(ocidb_sessionUp(), 1);
  ASSERT_EQ(call("zt_abc,").rc, 0);
  zt::pgQuery(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'zelOciCom' AND "
      "datname = '" +
          db_->name() + "'",
      db_->name());
  EXPECT_TRUE(zt::waitUntil([] { return ocidb_sessionUp() == 0; }, 5000));
  Call failed = call("zt_abc,");
  EXPECT_LT(failed.rc, 0);
  EXPECT_TRUE(untouched(failed));
  EXPECT_EQ(ocidb_sessionUp(), 0);

  char err[zel::kOciErrorBufSize] = {};
  ASSERT_EQ(ocidb_reconnect(err), 0) << err;
  EXPECT_STREQ(err, "");
  EXPECT_EQ(ocidb_sessionUp(), 1);
  Call again = call("zt_abc,");
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(again.result, "0abc");
}

// A server that stops answering (frozen: its socket still takes our bytes)
// ends the call at the deadline with an error, never a result; the session
// then reads as down and a reconnect serves again.
TEST_F(OciComTest, SilentServerEndsTheCallAtTheDeadline) {
  ASSERT_EQ(ocidb_end(), 0);
  setenv("ZEL_PG_CALL_WAIT", "1", 1);
  char err[zel::kOciErrorBufSize] = {};
  ASSERT_EQ(ocidb_begin(db_->name().c_str(), zt::pgUser().c_str(), zt::pgPassword().c_str(), err), 0) << err;
  unsetenv("ZEL_PG_CALL_WAIT");
  ASSERT_EQ(call("zt_abc,").rc, 0);
  const int backend = std::atoi(zt::pgQuery("SELECT pid FROM pg_stat_activity WHERE application_name = "
                                            "'zelOciCom' AND datname = '" +
                                                db_->name() + "'",
                                            db_->name())
                                    .c_str());
  ASSERT_GT(backend, 0);
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  const auto begin = std::chrono::steady_clock::now();
  Call frozen = call("zt_abc,");
  const auto took = std::chrono::steady_clock::now() - begin;
  ::kill(backend, SIGCONT);
  EXPECT_EQ(frozen.rc, zel::kOciError);
  EXPECT_TRUE(untouched(frozen));
  EXPECT_EQ(frozen.err, "ERROR:  no answer from the database server within 1 s; the session was closed");
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(ocidb_sessionUp(), 0);

  ASSERT_EQ(ocidb_reconnect(err), 0) << err;
  Call again = call("zt_abc,");
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(again.result, "0abc");
}

TEST(OciComNoSession, SessionUpAndReconnectWithoutLogon) {
  EXPECT_EQ(ocidb_sessionUp(), 0);
  char err[zel::kOciErrorBufSize] = "x";
  EXPECT_EQ(ocidb_reconnect(err), -1);
  EXPECT_STREQ(err, "");
}

}  // namespace
