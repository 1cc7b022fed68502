// uninstall run as a real process against a throwaway root and unit folder.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_run.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kQuestion = "確認: 本当に実行してもいいですか？ (y/n) ";

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeluninst.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/zel home";  // a blank in the path
    unitDir_ = base_ + "/units";
    fs::create_directories(root_ + "/log/deeper/deepest");
    fs::create_directories(unitDir_);
    zt::writeFile(root_ + "/log/zelLog.txt", "x");
    zt::writeFile(root_ + "/log/deeper/deepest/f", "y");
    zt::writeFile(unitDir_ + "/zelServer.service", "[Unit]\n");
  }
  void TearDown() override { fs::remove_all(base_); }

  zt::RunResult run(const std::vector<std::string>& args, const std::string& answer,
                    const std::string& unitDir = "") {
    return zt::runProgram(zt::binDir() + "/uninstall", args, answer,
                          {{"ZEL_HOME", root_}, {"ZEL_SYSTEMD_DIR", unitDir.empty() ? unitDir_ : unitDir}});
  }

  std::string base_, root_, unitDir_;
};

TEST_F(Uninstall, ArgumentIsRefusedAndNothingChanges) {
  auto r = run({"x"}, "y\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, zt::sjis("引数チェックエラー。\n"));
  EXPECT_TRUE(fs::exists(root_ + "/log/zelLog.txt"));
  EXPECT_TRUE(fs::exists(unitDir_ + "/zelServer.service"));
}

TEST_F(Uninstall, AnswersOtherThanYesAbortWithTheNoCode) {
  for (const std::string answer : {"n\n", "\n", "", "yess\n", "nein\n"}) {
    auto r = run({}, answer);
    EXPECT_EQ(r.err, zt::sjis(kQuestion + "アンインストールを中断します。[7]\n")) << answer;
    EXPECT_TRUE(fs::exists(root_ + "/log/zelLog.txt"));
  }
}

TEST_F(Uninstall, RemovesTreeAndServiceThenSecondRunFindsNothing) {
  auto r = run({}, "YES\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, zt::sjis(kQuestion + "アンインストールを開始します。\n"
                                        "モジュール削除を開始します。\n"
                                        "モジュール削除が完了しました。\n"
                                        "zelServerがサービスから削除されました。\n"
                                        "アンインストールを完了しました。\n"));
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(fs::exists(unitDir_ + "/zelServer.service"));

  r = run({}, "y\n");
  EXPECT_EQ(r.err, zt::sjis(kQuestion + "アンインストールを開始します。\n") +
                       zt::sjis("既に") + root_ + zt::sjis("はありません。[2]\n") +
                       zt::sjis("アンインストールを継続します。\n"
                                "zelServerはサービスから削除されませんでした。\n"
                                "アンインストールを完了しました。\n"));
}

TEST_F(Uninstall, SymbolicLinkInsideTheRootIsRemovedNotFollowed) {
  std::string outside = base_ + "/outside";
  fs::create_directories(outside);
  zt::writeFile(outside + "/keep", "k");
  fs::create_directory_symlink(outside, root_ + "/svrbin");
  run({}, "y\n");
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
}

TEST_F(Uninstall, MissingUnitFolderMeansNoServiceManager) {
  auto r = run({}, "y\n", base_ + "/no-such-folder");
  EXPECT_NE(r.err.find(zt::sjis("SCMをｵｰﾌﾟﾝできません。\nzelServerはサービスから削除されませんでした。\n"
                                "アンインストールを完了しました。\n")),
            std::string::npos);
}

TEST_F(Uninstall, MissingZelHomeAborts) {
  auto r = zt::runProgram(zt::binDir() + "/uninstall", {}, "y\n", {{"ZEL_HOME", zt::kUnsetEnv}});
  EXPECT_EQ(r.err, zt::sjis(kQuestion + "アンインストールを開始します。\n"
                                        "環境変数ZEL_HOMEが設定されていません。\n"
                                        "アンインストールを中断します。\n"));
}

}  // namespace
