// uninstall: removes the installation root named by ZEL_HOME and the
// registration of the zelServer service. Leaves the database alone.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console_confirm.h"
#include "plat_service_unit.h"

namespace {

constexpr char kServiceName[] = "zelServer";

void say(const char* text) { std::fputs(text, stderr); }

// Everything below the root, then the root. remove_all never follows a
// symbolic link: a link is removed, not what it points to. Single failures
// (a file another program holds) are passed over.
void removeTree(const std::string& root) {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    say("引数チェックエラー。\n");
    return 0;
  }
  int answer = zeltools::askYesNo("確認", "本当に実行してもいいですか？");
  if (answer != zeltools::kAnswerYes) {
    std::fprintf(stderr, "アンインストールを中断します。[%d]\n", answer);
    return 0;
  }
  say("アンインストールを開始します。\n");

  // The value is used in full, whatever its length: nothing copies it into
  // a fixed buffer.
  const char* home = std::getenv("ZEL_HOME");
  if (home == nullptr) {
    say("環境変数ZEL_HOMEが設定されていません。\n");
    say("アンインストールを中断します。\n");
    return 0;
  }
  const std::string root = home;

  struct stat st;
  if (root.empty() || ::lstat(root.c_str(), &st) != 0) {
    std::fprintf(stderr, "既に%sはありません。[%d]\n", root.c_str(), root.empty() ? ENOENT : errno);
    say("アンインストールを継続します。\n");
  } else {
    say("モジュール削除を開始します。\n");
    removeTree(root);
    say("モジュール削除が完了しました。\n");
  }

  plat::UnitResult removed = plat::serviceUnregister(kServiceName);
  if (removed == plat::UnitResult::kNoManager) say("SCMをｵｰﾌﾟﾝできません。\n");
  if (removed == plat::UnitResult::kDone) {
    std::fprintf(stderr, "%sがサービスから削除されました。\n", kServiceName);
  } else {
    std::fprintf(stderr, "%sはサービスから削除されませんでした。\n", kServiceName);
  }
  say("アンインストールを完了しました。\n");
  return 0;
}
