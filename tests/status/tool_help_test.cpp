// Every tool answers --help and -h with its usage (Japanese, exit 0), and
// every failure of a tool or of zelServer's start ends with a non-zero exit
// status, its text unchanged.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_run.h"
#include "test_support.h"
#include "zel_logtext_logtail.h"

namespace {

const char* const kTools[] = {"setConInf", "logTail", "setup", "uninstall", "zelStatus"};

TEST(ToolHelp, EveryToolAnswersHelpInJapanese) {
  for (const char* tool : kTools) {
    for (const char* flag : {"--help", "-h"}) {
      // A plain locale gets the Shift_JIS bytes, a UTF-8 one UTF-8; nothing
      // is asked, read or changed, ZEL_HOME or not.
      auto r = zt::runProgram(zt::binDir() + "/" + tool, {flag}, "y\n", {{"LC_ALL", "C"}, {"ZEL_HOME", zt::kUnsetEnv}});
      EXPECT_EQ(r.exitCode, 0) << tool << " " << flag;
      EXPECT_EQ(r.out.rfind(zt::sjis("使い方: ") + tool, 0), 0u) << tool << " " << flag << ": " << r.out;
      EXPECT_NE(r.out.find(zt::sjis("-h, --help  この説明を表示します\n")), std::string::npos) << tool;
      EXPECT_EQ(r.err, "") << tool << " " << flag;
      auto u = zt::runProgram(zt::binDir() + "/" + tool, {flag}, "", {{"LC_ALL", "C.UTF-8"}});
      EXPECT_EQ(u.exitCode, 0);
      EXPECT_EQ(u.out, zt::utf8(r.out)) << tool;
    }
  }
}

TEST(ToolHelp, FailuresExitNonZeroWithTheirTexts) {
  zt::TempHome home;
  const std::string missing = home.path("log/no-such-file");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string errStart;  // UTF-8; compared as Shift_JIS
  } const cases[] = {
      {"setConInf", {"db"}, {}, 1, "parameter error!\n"},
      {"setConInf",
       {"db", "u", "p", "1"},
       {{"ZEL_HOME", zt::kUnsetEnv}},
       1,
       "環境変数ZEL_HOMEが設定されていません。\n"},
      {"logTail", {}, {}, 1, zel::logtext::logtail::kParameterNG},
      {"logTail", {missing}, {}, 1, zt::formatText(zel::logtext::logtail::kOpenNG, 2, missing.c_str())},
      {"setup", {"db", "u"}, {}, 1, "引数チェックエラー(個数)。\n"},
      {"setup", {"db", "u", "p"}, {}, 1, "引数チェックエラー(ＤＢ接続数が範囲外)。\n"},
      {"uninstall", {"--purge"}, {}, 1, "引数チェックエラー。\n"},
      {"uninstall", {}, {}, 1, "確認: 本当に実行してもいいですか？ (y/n) アンインストールを中断します。[7]\n"},
      {"zelStatus", {"--yaml"}, {}, 3, "zelStatus: 引数が正しくありません。\n"},
      {"zelStatus", {}, {{"ZEL_HOME", zt::kUnsetEnv}}, 3, "環境変数ZEL_HOMEが設定されていません。\n"},
      {"zelServer", {}, {{"ZEL_HOME", zt::kUnsetEnv}}, 1, "zelServer error: 環境変数ZEL_HOMEが設定されていません。\n"},
      {"zelServer", {}, {}, 1, "zelServer error: 接続情報がありません。\n"},
  };
  for (const Case& c : cases) {
    auto r = zt::runProgram(zt::binDir() + "/" + c.program, c.args, "n\n", c.env);
    std::string shown = c.program;
    for (const auto& a : c.args) shown += " " + a;
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << ": " << zt::utf8(r.err);
    EXPECT_EQ(r.err.rfind(zt::sjis(c.errStart), 0), 0u) << shown << ": " << zt::utf8(r.err);
  }
}

}  // namespace
