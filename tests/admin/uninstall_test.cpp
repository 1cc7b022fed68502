// uninstall run as a real process against a throwaway root and unit folder.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "plat_names.h"
#include "test_run.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The program writes its prompt to stderr, so full-text expectations on r.err begin with this
// text. It is kept as UTF-8 here and goes through zt::sjis before it is compared.
const std::string kQuestion = "確認: 本当に実行してもいいですか？ (y/n) ";

// Each test gets a fresh installation in its own temporary folder, so tests may delete, replace or
// add files freely. The root and the unit folder are siblings below base_: the root can vanish
// completely while the unit folder stays to be inspected.
class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/zeluninst.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/zel home";  // a blank in the path
    unitDir_ = base_ + "/units";
    // Several levels with a file at the bottom, so that removing the root needs real recursion.
    fs::create_directories(root_ + "/log/deeper/deepest");
    fs::create_directories(root_ + "/svrbin");
    fs::create_directories(root_ + "/conf");
    fs::create_directories(unitDir_);
    // This file together with the conf folder marks a folder as an installation; an empty file is
    // enough. Tests that need a running server overwrite it with a runnable program.
    zt::writeFile(root_ + "/svrbin/zelServer", "");
    zt::writeFile(root_ + "/log/zelLog.txt", "x");
    zt::writeFile(root_ + "/log/deeper/deepest/f", "y");
    // The unit names no ZEL_HOME, and the uninstall treats such a unit as its own. Compare
    // UnitOfAnotherInstallationStays, where the unit names a different root.
    zt::writeFile(unitDir_ + "/zelServer.service", "[Unit]\n");
  }
  void TearDown() override { fs::remove_all(base_); }

  // All three folder settings point below base_, which keeps the run away from the machine's own
  // units and log rotation. An empty unitDir selects the fixture's folder. The logrotate folder
  // does not exist unless a test creates it.
  zt::RunResult run(const std::vector<std::string>& args, const std::string& answer, const std::string& unitDir = "") {
    return zt::runProgram(zt::binDir() + "/uninstall", args, answer,
                          {{"ZEL_HOME", root_},
                           {"ZEL_SYSTEMD_DIR", unitDir.empty() ? unitDir_ : unitDir},
                           {"ZEL_LOGROTATE_DIR", base_ + "/logrotate.d"}});
  }

  std::string base_, root_, unitDir_;
};

TEST_F(Uninstall, ArgumentIsRefusedAndNothingChanges) {
  auto r = run({"x"}, "y\n");
  EXPECT_EQ(r.exitCode, 1);
  // The expected text has no question in front: the argument check ends the program before it
  // asks, so the "y" on its input is never used.
  EXPECT_EQ(r.err, zt::sjis("引数チェックエラー。\n"));
  EXPECT_TRUE(fs::exists(root_ + "/log/zelLog.txt"));
  EXPECT_TRUE(fs::exists(unitDir_ + "/zelServer.service"));
}

TEST_F(Uninstall, AnswersOtherThanYesAbortWithTheNoCode) {
  // "yess" shows that a leading y is not enough, and the empty string is end of input without a
  // line. The runs share one installation, since an aborted run has to leave it whole for the
  // next.
  for (const std::string answer : {"n\n", "\n", "", "yess\n", "nein\n"}) {
    auto r = run({}, answer);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, zt::sjis(kQuestion + "アンインストールを中断します。[7]\n")) << answer;
    EXPECT_TRUE(fs::exists(root_ + "/log/zelLog.txt"));
  }
}

TEST_F(Uninstall, RemovesTreeAndServiceThenSecondRunFindsNothing) {
  // Upper case and the whole word count as yes, besides the plain "y" of the other tests.
  auto r = run({}, "YES\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, zt::sjis(kQuestion + "アンインストールを開始します。\n"
                                        "モジュール削除を開始します。\n"
                                        "モジュール削除が完了しました。\n"
                                        "zelServerがサービスから削除されました。\n"
                                        "アンインストールを完了しました。\n"));
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(fs::exists(unitDir_ + "/zelServer.service"));

  // With the root gone, the program reports that and carries on to the service step instead of
  // aborting. The unit file went in the first run, so this time the text says that no service was
  // removed.
  r = run({}, "y\n");
  EXPECT_EQ(r.err, zt::sjis(kQuestion + "アンインストールを開始します。\n") + zt::sjis("既に") + root_ +
                       zt::sjis("はありません。[2]\n") +
                       zt::sjis("アンインストールを継続します。\n"
                                "zelServerはサービスから削除されませんでした。\n"
                                "アンインストールを完了しました。\n"));
}

// Its own file and an earlier setup's shared file of this root go; another
// installation's files stay.
TEST_F(Uninstall, RemovesOnlyThisInstallationsLogRotation) {
  const std::string dir = base_ + "/logrotate.d";
  fs::create_directories(dir);
  // The tag is derived from the root path, so two installations get different file names in one
  // shared folder.
  const std::string own = dir + "/zelServer-" + plat::installationTag(root_);
  const std::string other = dir + "/zelServer-" + plat::installationTag(base_ + "/other");
  zt::writeFile(own, "\"" + root_ + "/log/zelLog.txt\" {\n}\n");
  zt::writeFile(other, "\"" + base_ + "/other/log/zelLog.txt\" {\n}\n");
  // The shared file's name has no tag, so only the log path inside tells whose it is. Here it
  // names this root and the file goes; further down it names another root and stays.
  zt::writeFile(dir + "/zelServer", "\"" + root_ + "/log/zelLog.txt\" {\n}\n");
  auto r = run({}, "y\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find(zt::sjis("ログローテーションの設定") + own + zt::sjis("を削除しました。\n")), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(dir + "/zelServer"));
  EXPECT_TRUE(fs::exists(other));

  // The shared file of another installation is not ours.
  zt::writeFile(dir + "/zelServer", "\"" + base_ + "/other/log/zelLog.txt\" {\n}\n");
  // The first run deleted the root. Without the marks of an installation made again, the second
  // run would take the branch for a missing root and not that of a normal removal.
  fs::create_directories(root_ + "/svrbin");
  fs::create_directories(root_ + "/conf");
  zt::writeFile(root_ + "/svrbin/zelServer", "");
  EXPECT_EQ(run({}, "y\n").exitCode, 0);
  EXPECT_TRUE(fs::exists(dir + "/zelServer"));
}

TEST_F(Uninstall, SymbolicLinkInsideTheRootIsRemovedNotFollowed) {
  std::string outside = base_ + "/outside";
  fs::create_directories(outside);
  zt::writeFile(outside + "/keep", "k");
  // The target lies beside the root. A removal that descended through the link would delete
  // outside/keep, while one that unlinks it leaves the target alone.
  fs::create_directory_symlink(outside, root_ + "/log/link");
  run({}, "y\n");
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
}

TEST_F(Uninstall, MissingUnitFolderMeansNoServiceManager) {
  // The folder itself is absent here, not just the unit file, and that has its own message. The
  // modules are still removed first, so the test searches for the end of the output instead of
  // comparing all of it.
  auto r = run({}, "y\n", base_ + "/no-such-folder");
  EXPECT_NE(r.err.find(zt::sjis("SCMをｵｰﾌﾟﾝできません。\nzelServerはサービスから削除されませんでした。\n"
                                "アンインストールを完了しました。\n")),
            std::string::npos);
}

// Folders that are no installation are refused before anything is touched.
TEST_F(Uninstall, RefusesRootHomeAndForeignFolders) {
  const std::string homeDir = base_ + "/home";
  const std::string foreign = base_ + "/photos";
  // The home folder carries both marks of an installation, so only the comparison with HOME can
  // refuse it. The foreign folder has conf but no svrbin/zelServer, which tests the marks
  // themselves.
  fs::create_directories(homeDir + "/svrbin");
  fs::create_directories(homeDir + "/conf");
  zt::writeFile(homeDir + "/svrbin/zelServer", "");
  fs::create_directories(foreign + "/conf");  // conf alone is not enough
  zt::writeFile(foreign + "/keep", "k");
  struct Case {
    std::string root;
    std::string reason;
  } const cases[] = {
      {"/", "はルートフォルダです。削除しません。\n"},
      {homeDir, "はホームフォルダです。削除しません。\n"},
      {foreign, "はzelのインストールではありません(svrbin/zelServer と conf がありません)。削除しません。\n"},
  };
  for (const Case& c : cases) {
    // Called directly because run() passes the fixture's root and sets no HOME. The first case
    // hands the real "/" to the real program, so the refusal must come before any deletion.
    auto r = zt::runProgram(zt::binDir() + "/uninstall", {}, "y\n",
                            {{"ZEL_HOME", c.root}, {"HOME", homeDir}, {"ZEL_SYSTEMD_DIR", unitDir_}});
    EXPECT_EQ(r.exitCode, 1) << c.root;
    // Comparing the whole text also shows that the line announcing the module removal was never
    // printed.
    EXPECT_EQ(r.err, zt::sjis(kQuestion + "アンインストールを開始します。\n") + c.root +
                         zt::sjis(c.reason + "アンインストールを中断します。\n"))
        << c.root;
  }
  EXPECT_TRUE(fs::exists(homeDir + "/svrbin/zelServer"));
  EXPECT_TRUE(fs::exists(foreign + "/keep"));
  EXPECT_TRUE(fs::exists(unitDir_ + "/zelServer.service"));
}

// A program file of the installation: a copy of a system program under the
// installation's name, so /proc shows it running from svrbin.
void installProgram(const std::string& from, const std::string& to) {
  // SetUp has already put an empty svrbin/zelServer in place, and without overwrite_existing the
  // copy would throw.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all);
}

TEST_F(Uninstall, StopsTheRunningInstallationBeforeRemovingIt) {
  installProgram("/bin/sleep", root_ + "/svrbin/zelServer");
  installProgram("/bin/sleep", root_ + "/svrbin/zelEscort");
  // Sleeping for 600 seconds keeps both programs from ending on their own during the test, so
  // their end can be put down to the uninstall.
  zt::Child server(root_ + "/svrbin/zelServer", {"600"});
  zt::Child escort(root_ + "/svrbin/zelEscort", {"600"});
  // Between fork and exec the exe link still shows the test program. Starting the uninstall in
  // that gap could let it miss the process, since it would not yet appear to run from svrbin.
  ASSERT_TRUE(zt::waitUntil(
      [&] {
        return fs::read_symlink("/proc/" + std::to_string(escort.pid()) + "/exe").string() ==
               root_ + "/svrbin/zelEscort";
      },
      5000));
  // The longer limit leaves room for the uninstall's own wait for programs that do not stop by
  // themselves.
  auto r = zt::runProgram(zt::binDir() + "/uninstall", {}, "y\n", {{"ZEL_HOME", root_}, {"ZEL_SYSTEMD_DIR", unitDir_}},
                          "", zt::scaled(60000));
  EXPECT_EQ(r.exitCode, 0) << zt::utf8(r.err);
  // zelServer gets the stop; zelEscort (here without a stop sequence to end
  // it) is ended by signal once the wait is over.
  EXPECT_NE(r.err.find(zt::sjis("zelServerを停止します。(pid ") + std::to_string(server.pid()) + ")"),
            std::string::npos)
      << zt::utf8(r.err);
  // The two lines are matched as one piece, which proves the order: files go only after the
  // programs have ended.
  EXPECT_NE(r.err.find(zt::sjis("すべてのプログラムが終了しました。\nモジュール削除を開始します。\n")),
            std::string::npos)
      << zt::utf8(r.err);
  EXPECT_FALSE(server.running());
  EXPECT_FALSE(escort.running());
  EXPECT_FALSE(fs::exists(root_));
}

// A web server starts its FastCGI gateway again whenever it ends, for as
// long as the program is there (the shell loop stands in for lighttpd): the
// running gateway's program goes first, so the stop holds.
TEST_F(Uninstall, GatewayThatTheWebServerRestartsStaysStopped) {
  fs::create_directories(root_ + "/cgibin");
  const std::string gateway = root_ + "/cgibin/zelCgiScript.fcgi";
  installProgram("/bin/sleep", gateway);
  // "sh" fills $0 and the gateway path becomes $1. While the file is executable, the loop starts
  // it again right after it ends; once it is gone, the loop looks again every 50 ms. Killing the
  // gateway alone would therefore just bring up a new one.
  zt::Child webServer(
      "/bin/sh", {"-c", "while :; do if [ -x \"$1\" ]; then \"$1\" 600; else sleep 0.05; fi; done", "sh", gateway});
  auto gatewayRuns = [&] {
    for (const auto& e : fs::directory_iterator("/proc")) {
      // Processes may vanish during the scan, and some links cannot be read. With an error code
      // these give an empty path that matches nothing, where the throwing form would end the test.
      std::error_code ec;
      const std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
      // Linux appends " (deleted)" to the link once the program file is removed. Without this
      // second form, a gateway that outlived its file would count as stopped.
      if (exe == gateway || exe == gateway + " (deleted)") return true;
    }
    return false;
  };
  ASSERT_TRUE(zt::waitUntil(gatewayRuns, 5000));
  auto r = zt::runProgram(zt::binDir() + "/uninstall", {}, "y\n", {{"ZEL_HOME", root_}, {"ZEL_SYSTEMD_DIR", unitDir_}},
                          "", zt::scaled(60000));
  EXPECT_EQ(r.exitCode, 0) << zt::utf8(r.err);
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(gatewayRuns());
  // The loop runs /bin/sh from outside the root, so the uninstall must leave it alone.
  EXPECT_TRUE(webServer.running());
}

TEST_F(Uninstall, UnitOfAnotherInstallationStays) {
  zt::writeFile(unitDir_ + "/zelServer.service", "[Service]\nEnvironment=\"ZEL_HOME=/srv/other\"\n");
  auto r = run({}, "y\n");
  EXPECT_NE(r.err.find(zt::sjis("のものです。削除しません。\nzelServerはサービスから削除されませんでした。\n")),
            std::string::npos)
      << zt::utf8(r.err);
  EXPECT_TRUE(fs::exists(unitDir_ + "/zelServer.service"));
}

TEST_F(Uninstall, FindsTheUnitSetupRecordedWithoutTheSetting) {
  const std::string elsewhere = base_ + "/recorded";
  fs::create_directories(elsewhere);
  zt::writeFile(elsewhere + "/zelServer.service", "[Unit]\n");
  // The record lies inside the root that the same run deletes, so the program has to read it
  // before the removal.
  zt::writeFile(root_ + "/conf/unitpath.txt", elsewhere + "/zelServer.service\n");
  auto r =
      zt::runProgram(zt::binDir() + "/uninstall", {}, "y\n", {{"ZEL_HOME", root_}, {"ZEL_SYSTEMD_DIR", zt::kUnsetEnv}});
  EXPECT_EQ(r.exitCode, 0) << zt::utf8(r.err);
  EXPECT_FALSE(fs::exists(elsewhere + "/zelServer.service"));
  // With the setting unset, nothing points to the fixture's unit folder, and its unit stays
  // although it has the same name.
  EXPECT_TRUE(fs::exists(unitDir_ + "/zelServer.service"));
}

TEST_F(Uninstall, MissingZelHomeAborts) {
  auto r = zt::runProgram(zt::binDir() + "/uninstall", {}, "y\n", {{"ZEL_HOME", zt::kUnsetEnv}});
  // The question comes first and is answered; ZEL_HOME is looked at only after that.
  EXPECT_EQ(r.err, zt::sjis(kQuestion + "アンインストールを開始します。\n"
                                        "環境変数ZEL_HOMEが設定されていません。\n"
                                        "アンインストールを中断します。\n"));
}

}  // namespace
