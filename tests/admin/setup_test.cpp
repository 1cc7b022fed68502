// setup run as a real process from a copy of the distribution tree, against
// the test cluster, with a throwaway installation root, library folder and
// unit folder. Each test copies the built tree, so a run never writes into
// the build.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>

#include "test_pg.h"
#include "test_run.h"
#include "plat_names.h"
#include "test_support.h"
#include "zel_coninf.h"

namespace fs = std::filesystem;

namespace {

const std::string kQuestion = "確認: 本当に実行してもいいですか？ (y/n) ";
const std::string kModuleQuestion = "確認: ライブラリフォルダに zelRpcCom.so が既にあります。置き換えますか？ (y/n) ";
const std::string kUsage = "setup [ﾎｽﾄ名] [ﾃﾞｰﾀﾍﾞｰｽﾕｰｻﾞｰ名] [ﾊﾟｽﾜｰﾄﾞ] [ＤＢ接続数(1～10)]\n";
const char* const kFolders[] = {"cgibin", "cgisrc", "conf", "data", "doc", "log", "svrbin"};
constexpr int kSetupTimeoutMs = 180000;

// Texts of a run that gets past the connection test, up to the service.
const std::string kAfterLogon =
    "接続情報を生成しました。\n"
    "外部プロシージャのコピーを開始します。\n";
const std::string kDbSteps =
    "外部プロシージャのコピーが完了しました。。\n"
    "ＤＢオブジェクトの生成を開始します。\n"
    "この結果は、scriptlog.txt に書き込まれます。\n"
    "ＤＢオブジェクトの生成を終了します。\n"
    "systemdサービスを登録します。\n";

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A value as setup quotes it in the unit file (no specials in test paths
// but the blank).
std::string unitLine(const std::string& name, const std::string& value) {
  return "Environment=\"" + name + "=" + value + "\"\n";
}

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelsetup_t.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    ::chmod(base_.c_str(), 0755);  // the server's account reads the module below
    fs::copy(zt::buildDir() + "/dist", base_ + "/dist", fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(base_ + "/dist/tools/setup")) << "build the dist target first";
    tools_ = base_ + "/dist/tools";
    // What an earlier setup run from the build's tree left there (scripts
    // that install the system from it) is not this test's.
    fs::remove(tools_ + "/scriptlog.txt");
    root_ = base_ + "/zel home";    // a blank in the root
    libDir_ = base_ + "/pg lib's";  // a blank and a quote in the module path
    unitDir_ = base_ + "/units";
    tmpDir_ = base_ + "/tmp";
    for (const auto& d : {libDir_, unitDir_, tmpDir_}) fs::create_directory(d);
    ::chmod(libDir_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(base_); }

  zt::RunResult run(const std::vector<std::string>& args, const std::string& answers,
                    std::map<std::string, std::string> env = {}) {
    env.insert({{"ZEL_HOME", root_},
                {"ZEL_PG_LIBDIR", libDir_},
                {"ZEL_SYSTEMD_DIR", unitDir_},
                {"TMPDIR", tmpDir_},
                {"ZEL_PG_CLIENT_ENCODING", "SJIS"},
                {"PGSERVICEFILE", zt::kUnsetEnv},
                // The tests' installations belong to the test's user; no
                // account is made and no logrotate folder is there unless a
                // test says so.
                {"ZEL_SERVICE_USER", ""},
                {"ZEL_LOGROTATE_DIR", base_ + "/no-logrotate"},
                {"PGPASSWORD", zt::kUnsetEnv}});
    return zt::runProgram(tools_ + "/setup", args, answers, env, tools_, kSetupTimeoutMs);
  }

  std::vector<std::string> logon(const std::string& db, const std::string& count) {
    return {db, zt::pgUser(), zt::pgPassword(), count};
  }

  std::string module() const { return libDir_ + "/zelRpcCom.so"; }
  std::string scriptLog() const { return zt::readFile(tools_ + "/scriptlog.txt"); }
  std::string dbName() const { return "zs" + std::to_string(getpid() % 100000000); }

  std::string base_, tools_, root_, libDir_, unitDir_, tmpDir_;
};

TEST_F(Setup, ArgumentChecksAndTheQuestion) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // after the question when it is asked
  } const cases[] = {
      {{"db", "zel"}, "引数チェックエラー(個数)。\n" + kUsage},
      // Three arguments leave the password out: the third is the count.
      {{"db", "zel", "pw"}, "引数チェックエラー(ＤＢ接続数が範囲外)。\n" + kUsage},
      {{"db", "zel", "pw", "5", "x"}, "引数チェックエラー(個数)。\n" + kUsage},
      {{"db", "zel", "pw", "0"}, "引数チェックエラー(ＤＢ接続数が範囲外)。\n" + kUsage},
      {{"db", "zel", "pw", "11"}, "引数チェックエラー(ＤＢ接続数が範囲外)。\n" + kUsage},
      {{"db", "zel", "pw", "x"}, "引数チェックエラー(ＤＢ接続数が範囲外)。\n" + kUsage},
      {{"db", "zel", "pw", "-3"}, "引数チェックエラー(ＤＢ接続数が範囲外)。\n" + kUsage},
      // The range comes before the lengths.
      {{"db", "user567890X", "pw", "0"}, "引数チェックエラー(ＤＢ接続数が範囲外)。\n" + kUsage},
      {{"db", "user567890X", "pw", "5"}, "引数チェックエラー(項目長不正 １０文字まで)。\n" + kUsage},
      {{"db34567890X", "zel", "pw", "5"}, "引数チェックエラー(項目長不正 １０文字まで)。\n" + kUsage},
      {{"db", "zel", "pw34567890X", "5"}, "引数チェックエラー(項目長不正 １０文字まで)。\n" + kUsage},
      // These pass: the question is asked, and No ends the run.
      {{"db34567890", "user567890", "pw34567890", "5"}, kQuestion + "インストールを中断します。\n"},
      {{"db", "zel", "pw", "05"}, kQuestion + "インストールを中断します。\n"},
      {{"db", "zel", "pw", "10x"}, kQuestion + "インストールを中断します。\n"},
      {{"db", "zel", "pw", "1"}, kQuestion + "インストールを中断します。\n"},
  };
  for (const auto& c : cases) {
    for (const std::string answer : {"n\n", "", "yess\n"}) {
      auto r = run(c.args, answer);
      std::string shown;
      for (const auto& a : c.args) shown += a + " ";
      EXPECT_EQ(r.exitCode, 1) << shown;
      EXPECT_EQ(r.err, zt::sjis(c.err)) << shown << "/ answer " << answer;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_TRUE(fs::is_empty(libDir_));
  EXPECT_TRUE(fs::is_empty(unitDir_));
  EXPECT_FALSE(fs::exists(tools_ + "/scriptlog.txt"));
}

TEST_F(Setup, PasswordFromStandardInput) {
  const std::string no = kQuestion + "インストールを中断します。\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } const cases[] = {
      {{"db", "zel", "-", "5"}, "pw\nn\n", no},
      {{"db", "zel", "5"}, "pw\nn\n", no},
      {{"db", "zel", "-", "5"}, "pw34567890\r\nn\n", no},
      {{"db", "zel", "-", "5"}, "pw34567890X\nn\n", "引数チェックエラー(項目長不正 １０文字まで)。\n" + kUsage},
      {{"db", "zel", "-", "5"}, "", "パスワードを読み取れません。\n" + kUsage},
      {{"db", "zel", "5"}, std::string(100, 'p'), "パスワードを読み取れません。\n" + kUsage},
      // The count is checked before anything is read.
      {{"db", "zel", "-", "0"}, "pw\nn\n", "引数チェックエラー(ＤＢ接続数が範囲外)。\n" + kUsage},
  };
  for (const auto& c : cases) {
    auto r = run(c.args, c.input);
    EXPECT_EQ(r.err, zt::sjis(c.err)) << c.input;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(root_));
}

// The password on the command line is readable in /proc/PID/cmdline by every
// local user; setup blanks it before it asks its question.
TEST_F(Setup, ArgumentPasswordLeavesTheProcessListingAtOnce) {
  const std::string secret = "S3cretPW";
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  const std::string errFile = base_ + "/setup.err";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::setenv("ZEL_HOME", root_.c_str(), 1);
    if (::chdir(tools_.c_str()) != 0) ::_exit(127);
    ::execl("./setup", "setup", "db", "zel", secret.c_str(), "5", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  // Waiting at its question.
  EXPECT_TRUE(zt::waitUntil([&] { return zt::readFile(errFile) == zt::sjis(kQuestion); }, zt::scaled(20000)));
  std::string cmdline = zt::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find(std::string("setup\0db\0zel\0", 13)), std::string::npos) << "the rest stays";
  EXPECT_EQ(zt::readFile("/proc/" + std::to_string(pid) + "/environ").find(secret), std::string::npos);
  ASSERT_EQ(::write(in[1], "n\n", 2), 2);
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(zt::readFile(errFile), zt::sjis(kQuestion + "インストールを中断します。\n"));
}

TEST_F(Setup, MissingOrUnusableSettingsEndBeforeAnythingIsMade) {
  const std::string start = kQuestion + "インストールを開始します。\n";
  const std::string tooLong = "/tmp/" + std::string(107, 'h');  // 112 characters
  struct Case {
    std::map<std::string, std::string> env;
    std::string err;
  } const cases[] = {
      {{{"ZEL_HOME", zt::kUnsetEnv}}, start + "環境変数ZEL_HOMEが設定されていません。\nインストールを中断します。\n"},
      {{{"ZEL_HOME", tooLong}},
       start + "環境変数ZEL_HOMEのパスが長すぎます。(111文字まで)\nインストールを中断します。\n"},
      // No library folder setting and no pg_config on the search path.
      {{{"ZEL_PG_LIBDIR", zt::kUnsetEnv}, {"PATH", base_}},
       start + "PostgreSQLのライブラリフォルダ(pg_config --pkglibdir)がわかりません。\nインストールを中断します。\n"},
  };
  for (const auto& c : cases) {
    auto r = run({"db", "zel", "pw", "5"}, "y\n", c.env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, zt::sjis(c.err));
  }
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(fs::exists(tooLong));
}

TEST_F(Setup, FullInstall) {
  zt::PgTempDatabase db(false, dbName());
  ASSERT_TRUE(db.ok());
  ASSERT_LE(db.name().size(), 10u);
  // Deeper folders of the distribution are not installed.
  fs::create_directories(base_ + "/dist/glenthome/doc/deeper");
  zt::writeFile(base_ + "/dist/glenthome/doc/deeper/note.txt", "n");

  const std::string rotateDir = base_ + "/logrotate.d";
  fs::create_directory(rotateDir);
  // The shared file an earlier setup wrote for this root goes; another
  // installation's file stays.
  const std::string otherRotate = rotateDir + "/zelServer-0badcafe";
  zt::writeFile(rotateDir + "/zelServer", "\"" + root_ + "/log/zelLog.txt\" {\n}\n");
  zt::writeFile(otherRotate, "\"/elsewhere/log/zelLog.txt\" {\n}\n");
  auto r = run(logon(db.name(), "05"), "y\n", {{"ZEL_LOGROTATE_DIR", rotateDir}});
  EXPECT_EQ(r.exitCode, 0);
  const std::string dbSteps = kDbSteps.substr(0, kDbSteps.size() - sizeof("systemdサービスを登録します。\n") + 1);
  EXPECT_EQ(r.err, zt::sjis(kQuestion +
                            "インストールを開始します。\n"
                            "モジュールコピーを開始します。\n"
                            "モジュールコピーが完了しました。\n" +
                            kAfterLogon + dbSteps + "ログローテーションを") +
                       rotateDir + "/zelServer-" + plat::installationTag(root_) +
                       zt::sjis("に設定しました。\n"
                                "systemdサービスを登録します。\n"
                                "zelServerが登録されました。\n"
                                "インストールを完了しました。\n"));

  // Log rotation: daily, 14 kept, compressed, dated; the servers reopen
  // their files on SIGHUP through zelServer (no copytruncate).
  const std::string rotateFile = rotateDir + "/zelServer-" + plat::installationTag(root_);
  const std::string rotate = zt::readFile(rotateFile);
  EXPECT_EQ(modeOf(rotateFile), 0644u);
  EXPECT_FALSE(fs::exists(rotateDir + "/zelServer"));
  EXPECT_TRUE(fs::exists(otherRotate));
  for (const std::string& want :
       {"\"" + root_ + "/log/zelLog.txt\" \"" + root_ + "/log/aplLog.txt\" \"" + root_ + "/log/zelEscortLog.txt\" {\n",
        std::string("    daily\n"), std::string("    rotate 14\n"), std::string("    compress\n"),
        std::string("    dateext\n"), std::string("    create 0640\n"), "cat \"" + root_ + "/run/zelServer.pid\"",
        std::string("kill -HUP")}) {
    EXPECT_NE(rotate.find(want), std::string::npos) << want << "\n" << rotate;
  }
  EXPECT_EQ(rotate.find("copytruncate\n"), std::string::npos);
  EXPECT_EQ(rotate.find("@ROOT@"), std::string::npos) << rotate;
  EXPECT_EQ(rotate.find("@ACCOUNT@"), std::string::npos) << rotate;

  // The tree: the seven folders, each file with its bytes and its mode.
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(root_)) folders.push_back(e.path().filename().string());
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> wantFolders(std::begin(kFolders), std::end(kFolders));
  wantFolders.push_back("run");
  std::sort(wantFolders.begin(), wantFolders.end());
  EXPECT_EQ(folders, wantFolders);
  // Closed to others: the connection file's and the run folder, the logs.
  EXPECT_EQ(modeOf(root_ + "/conf"), 0700u);
  EXPECT_EQ(modeOf(root_ + "/run"), 0711u);
  EXPECT_EQ(modeOf(root_ + "/log"), 0750u);
  int files = 0;
  for (const char* f : kFolders) {
    for (const auto& e : fs::directory_iterator(base_ + "/dist/glenthome/" + f)) {
      if (!e.is_regular_file()) continue;
      const std::string to = root_ + "/" + f + "/" + e.path().filename().string();
      EXPECT_EQ(zt::readFile(to), zt::readFile(e.path().string())) << to;
      EXPECT_EQ(modeOf(to), modeOf(e.path().string())) << to;
      ++files;
    }
  }
  EXPECT_GT(files, 20);
  EXPECT_EQ(modeOf(root_ + "/svrbin/zelServer") & 0111, 0111u);
  EXPECT_FALSE(fs::exists(root_ + "/doc/deeper"));

  // The connection file: the owner's alone, the count as typed.
  const std::string conInf = root_ + "/conf/coninf.dat";
  EXPECT_EQ(modeOf(conInf), 0600u);
  char f1[zel::kConInfFieldBufSize], f2[zel::kConInfFieldBufSize], f3[zel::kConInfFieldBufSize],
      f4[zel::kConInfFieldBufSize];
  ASSERT_EQ(zel::getConInf(conInf.c_str(), f1, f2, f3, f4), zel::kConInfOk);
  EXPECT_EQ(std::string(f1), db.name());
  EXPECT_EQ(std::string(f2), zt::pgUser());
  EXPECT_EQ(std::string(f3), zt::pgPassword());
  EXPECT_EQ(std::string(f4), "05");

  // The access settings: the owner's alone, the web server's account (the
  // default name, where it exists) as a client.
  const std::string access = root_ + "/conf/access.conf";
  EXPECT_EQ(modeOf(access), 0600u);
  if (::getpwnam("www-data") != nullptr) {
    EXPECT_NE(zt::readFile(access).find("client www-data\n"), std::string::npos) << zt::readFile(access);
  }

  // The module in the library folder, and the declaration that names it.
  EXPECT_EQ(zt::readFile(module()), zt::readFile(root_ + "/svrbin/zelRpcCom.so"));
  const std::string rpc2 = zt::readFile(base_ + "/dist/sqlscript/sql_rpc2.txt");
  const std::string quotedModule = base_ + "/pg lib''s/zelRpcCom.so";
  EXPECT_EQ(rpc2, "CREATE OR REPLACE FUNCTION zel_rpccom_send_csv_data(varchar, varchar) RETURNS integer AS '" +
                      quotedModule + "', 'zel_send_csv_data' LANGUAGE C VOLATILE;\n" +
                      zt::readFile(base_ + "/dist/sqlscript/sql_rpc.txt"));

  // The scripts ran as the system role: tables, procedures and data are
  // there. The module function needs a superuser, so the first script
  // failed, visibly in the log; the password shows nowhere.
  EXPECT_EQ(zt::pgQuery("SELECT count(*) FROM zel_user", db.name()), "3");
  EXPECT_EQ(zt::pgQuery("SELECT tableowner FROM pg_tables WHERE tablename = 'zel_member'", db.name()), zt::pgUser());
  EXPECT_EQ(zt::pgQuery("SELECT count(*) FROM pg_proc WHERE prokind = 'p' AND proname IN ('procuserlogon', "
                        "'procuserlogoff', 'procgetmemberlist', 'procgetmemberinf', 'procgetzipinf')",
                        db.name()),
            "5");
  const std::string logonRow = zt::pgQuery("CALL procUserLogon('user1,pass1', NULL, NULL)", db.name());
  ASSERT_GE(logonRow.size(), 2u);
  EXPECT_EQ(logonRow.substr(logonRow.size() - 2), "|0") << logonRow;  // reply message|result
  EXPECT_EQ(zt::pgQuery("SELECT count(*) FROM pg_proc WHERE proname = 'send_csv_data'", db.name()), "0");
  const std::string log = scriptLog();
  EXPECT_NE(log.find("permission denied for language c"), std::string::npos) << log;
  EXPECT_EQ(log.find(zt::pgPassword()), std::string::npos);
  EXPECT_EQ(modeOf(tools_ + "/scriptlog.txt"), 0600u);
  EXPECT_TRUE(fs::is_empty(tmpDir_)) << "the password file must be gone";

  // What the installation does about it: sql_rpc2.txt once more as a superuser.
  ASSERT_TRUE(zt::pgRunSqlFile(base_ + "/dist/sqlscript/sql_rpc2.txt", db.name()));
  EXPECT_EQ(zt::pgQuery("SELECT probin FROM pg_proc WHERE proname = 'zel_rpccom_send_csv_data'", db.name()), module());
  EXPECT_EQ(zt::pgQuery("SELECT count(*) FROM pg_proc WHERE proname = 'send_csv_data'", db.name()), "1");

  // The unit: the program and the settings the service needs to reach the
  // same database, and nothing secret.
  std::string unit = zt::readFile(zt::sourceDir() + "/service/zelServer.service.in");
  const std::string env = unitLine("ZEL_HOME", root_) + unitLine("PGHOST", zt::pgHost()) +
                          unitLine("PGPORT", zt::pgPort()) + unitLine("ZEL_PG_CLIENT_ENCODING", "SJIS");
  unit.replace(unit.find("@ENVIRONMENT@\n"), sizeof("@ENVIRONMENT@\n") - 1, env);
  unit.replace(unit.find("@EXEC_START@"), sizeof("@EXEC_START@") - 1, "\"" + root_ + "/svrbin/zelServer\"");
  EXPECT_EQ(zt::readFile(unitDir_ + "/zelServer.service"), unit);
  EXPECT_EQ(fs::directory_iterator(unitDir_)->path().filename(), "zelServer.service");
}

TEST_F(Setup, SecondRunOverAnExistingRoot) {
  zt::PgTempDatabase db(false, dbName());
  ASSERT_TRUE(db.ok());
  auto r = run(logon(db.name(), "05"), "y\n");
  ASSERT_EQ(zt::utf8(r.err).substr(zt::utf8(r.err).size() - sizeof("インストールを完了しました。\n") + 1),
            "インストールを完了しました。\n");
  const std::string unit = zt::readFile(unitDir_ + "/zelServer.service");
  zt::writeFile(root_ + "/log/mine.txt", "kept");
  zt::writeFile(module(), "another installation's module");

  // No to the module question: the library folder keeps its file. The
  // password comes on standard input this time.
  r = run({db.name(), zt::pgUser(), "-", "5"}, zt::pgPassword() + "\ny\nn\n");
  EXPECT_EQ(r.err, zt::sjis(kQuestion + "インストールを開始します。\n既に") + root_ +
                       zt::sjis("は存在します。[17]\nインストールを継続します。\n" + kAfterLogon + kModuleQuestion +
                                kDbSteps + "zelServerは登録されませんでした。\nインストールを中断します。\n"));
  EXPECT_EQ(zt::readFile(module()), "another installation's module");
  EXPECT_EQ(zt::readFile(root_ + "/log/mine.txt"), "kept");
  EXPECT_EQ(zt::readFile(unitDir_ + "/zelServer.service"), unit);
  char f1[zel::kConInfFieldBufSize], f2[zel::kConInfFieldBufSize], f3[zel::kConInfFieldBufSize],
      f4[zel::kConInfFieldBufSize];
  ASSERT_EQ(zel::getConInf((root_ + "/conf/coninf.dat").c_str(), f1, f2, f3, f4), zel::kConInfOk);
  EXPECT_EQ(std::string(f4), "5");
  // The scripts ran again: the schema is reset to its sample data.
  EXPECT_EQ(zt::pgQuery("SELECT count(*) FROM zel_user", db.name()), "3");

  // Yes: the module is replaced.
  r = run(logon(db.name(), "5"), "y\ny\n");
  EXPECT_NE(r.err.find(zt::sjis(kModuleQuestion)), std::string::npos);
  EXPECT_EQ(zt::readFile(module()), zt::readFile(root_ + "/svrbin/zelRpcCom.so"));
}

// A psql that cannot be started is noted for each script where the
// operator looks for the scripts' outcome; the installation goes on as it
// does after a failed script.
TEST_F(Setup, ScriptsThatCannotStartAreNotedInTheScriptLog) {
  zt::PgTempDatabase db(false, dbName());
  ASSERT_TRUE(db.ok());
  auto r = run(logon(db.name(), "05"), "y\n", {{"PATH", base_ + "/no-programs"}});
  EXPECT_EQ(r.exitCode, 0) << zt::utf8(r.err);
  std::string want;
  for (const char* script : {"sql_rpc2.txt", "sql_tbl.txt", "sql_proc.txt", "sql_data_city.txt", "sql_data_zip.txt",
                             "sql_data_group.txt", "sql_data_member.txt", "sql_data_user.txt"}) {
    want += std::string("setup: psql could not be started for ") + script + " [" + std::to_string(ENOENT) + "]\n";
  }
  EXPECT_EQ(scriptLog(), want);
  EXPECT_TRUE(fs::is_empty(tmpDir_)) << "the password file must be gone";
}

TEST_F(Setup, WrongPasswordEndsAfterTheCopy) {
  zt::PgTempDatabase db(false, dbName());
  ASSERT_TRUE(db.ok());
  auto r = run({db.name(), zt::pgUser(), "wrong", "3"}, "y\n");
  const std::string head = zt::sjis(kQuestion +
                                    "インストールを開始します。\n"
                                    "モジュールコピーを開始します。\n"
                                    "モジュールコピーが完了しました。\n"
                                    "ocidb_begin error![");
  const std::string tail = zt::sjis("]PostgreSQL DB に接続できません。\nインストールを中断します。\n");
  ASSERT_GT(r.err.size(), head.size() + tail.size()) << r.err;
  EXPECT_EQ(r.err.substr(0, head.size()), head);
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  const std::string dbText = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
  EXPECT_NE(dbText.find("password authentication failed for user \"" + zt::pgUser() + "\""), std::string::npos)
      << dbText;
  EXPECT_EQ(dbText.find("wrong"), std::string::npos);

  EXPECT_TRUE(fs::exists(root_ + "/svrbin/zelServer"));
  EXPECT_FALSE(fs::exists(root_ + "/conf/coninf.dat"));
  EXPECT_TRUE(fs::is_empty(libDir_));
  EXPECT_TRUE(fs::is_empty(unitDir_));
  EXPECT_FALSE(fs::exists(tools_ + "/scriptlog.txt"));
}

}  // namespace
