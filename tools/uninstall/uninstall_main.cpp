// uninstall: removes the installation root named by ZEL_HOME and the
// registration of the zelServer service. Leaves the database alone.
// A running installation is stopped first, and removed only once every one
// of its programs has ended: files of running programs would otherwise
// vanish under them while they go on serving.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_confirm.h"
#include "install_check.h"
#include "logrotate_place.h"
#include "plat_file.h"
#include "plat_folder.h"
#include "plat_path.h"
#include "plat_procinfo.h"
#include "plat_service_unit.h"
#include "stop_programs.h"
#include "tool_help.h"
#include "zel_programs.h"

namespace {

using zel::kServiceName;
constexpr char kAbort[] = "アンインストールを中断します。\n";
constexpr int kFailed = 1;
// zelServer's stop sequence takes four seconds, longer while a receiver does
// not answer (each send retries its connect for two seconds).
constexpr int kStopWaitMs = 90000;

constexpr char kHelp[] =
    "使い方: uninstall\n"
    "  環境変数 ZEL_HOME のインストールを削除し、zelServer サービスの登録 (ユニットファイル) と\n"
    "  ログローテーションの設定 (環境変数 ZEL_LOGROTATE_DIR のフォルダ、なければ /etc/logrotate.d) を外します。\n"
    "  確認の問いに y で答えると実行します。データベースのオブジェクトと zelRpcCom.so は残ります。\n"
    "  動いているときは先に zelServer を止め、インストールのすべてのプログラムが終わるのを待ってから\n"
    "  削除します (終わらないプログラムは SIGTERM、それでも残れば SIGKILL で終わらせます)。\n"
    "  \"/\"、ホームフォルダ、svrbin/zelServer と conf のないフォルダは削除しません。\n"
    "  ユニットファイル: 環境変数 ZEL_SYSTEMD_DIR のフォルダ、なければ setup が conf/unitpath.txt に\n"
    "  記録した場所、systemd が読み込んだ場所、/etc/systemd/system の順に探します。\n"
    "  -h, --help  この説明を表示します\n"
    "終了コード: 0 完了、1 中断または失敗\n";

void say(const char* text) { std::fputs(text, stderr); }

// reason follows the root: "<root>は...".
int refuse(const std::string& root, const char* reason) {
  std::fprintf(stderr, "%s%s", root.c_str(), reason);
  say(kAbort);
  return kFailed;
}

// The installation's log rotation goes with it: logrotate would otherwise
// report the missing logs every day.
void removeLogrotate(const std::string& file) {
  if (file.empty() || plat::pathKind(file, plat::Links::kNoFollow) == plat::PathKind::kMissing) return;
  if (plat::removeFile(file)) {
    std::fprintf(stderr, "ログローテーションの設定%sを削除しました。\n", file.c_str());
  } else {
    std::fprintf(stderr, "ログローテーションの設定%sを削除できませんでした。\n", file.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (zel::tools::wantsHelp(argc, argv)) return zel::tools::printHelp(kHelp);
  if (argc > 1) {
    say("引数チェックエラー。\n");
    return kFailed;
  }
  int answer = zel::tools::askYesNo("確認", "本当に実行してもいいですか？");
  if (answer != zel::tools::kAnswerYes) {
    std::fprintf(stderr, "アンインストールを中断します。[%d]\n", answer);
    return kFailed;
  }
  say("アンインストールを開始します。\n");

  // The value is used in full, whatever its length: nothing copies it into
  // a fixed buffer.
  std::string root;
  if (plat::installRootSetting(root) == plat::RootSetting::kUnset) {
    say("環境変数ZEL_HOMEが設定されていません。\n");
    say(kAbort);
    return kFailed;
  }
  // Found before the tree goes: setup records the unit's place inside it.
  const std::string unitFile = zel::uninstall::findUnitFile(root);
  // Named by the root's canonical path, so found while the root is there.
  const std::string rotateFile = zel::tools::logrotateFileFor(root);
  const std::string sharedRotateFile = zel::tools::sharedLogrotateFileOf(root);
  int rc = 0;

  if (root.empty() || plat::pathKind(root, plat::Links::kNoFollow) == plat::PathKind::kMissing) {
    std::fprintf(stderr, "既に%sはありません。[%d]\n", root.c_str(), root.empty() ? ENOENT : errno);
    say("アンインストールを継続します。\n");
  } else {
    switch (zel::uninstall::judgeRoot(root)) {
      case zel::uninstall::RootVerdict::kSystemRoot:
        return refuse(root, "はルートフォルダです。削除しません。\n");
      case zel::uninstall::RootVerdict::kHome:
        return refuse(root, "はホームフォルダです。削除しません。\n");
      case zel::uninstall::RootVerdict::kNotInstallation:
        return refuse(root,
                      "はzelのインストールではありません(svrbin/zelServer と conf がありません)。削除しません。\n");
      case zel::uninstall::RootVerdict::kInstallation:
      case zel::uninstall::RootVerdict::kEmpty:
        break;
    }
    std::vector<int> left = zel::uninstall::stopInstallation(root, kStopWaitMs);
    if (!left.empty()) {
      say("終了しないプログラムがあります:");
      for (int pid : left) std::fprintf(stderr, " %s(%d)", plat::programName(pid).c_str(), pid);
      say("\n");
      say(kAbort);
      return kFailed;
    }
    say("モジュール削除を開始します。\n");
    // Everything below the root, then the root; a symbolic link is removed,
    // not what it points to.
    if (!plat::removeTree(root)) {
      std::fprintf(stderr, "%sを削除できませんでした。\n", root.c_str());
      rc = kFailed;
    }
    say("モジュール削除が完了しました。\n");
  }

  removeLogrotate(rotateFile);
  removeLogrotate(sharedRotateFile);

  std::string otherRoot;
  if (zel::uninstall::unitOfOtherInstallation(unitFile, root, otherRoot)) {
    std::fprintf(stderr, "%sは別のインストール(%s)のものです。削除しません。\n", unitFile.c_str(), otherRoot.c_str());
    std::fprintf(stderr, "%sはサービスから削除されませんでした。\n", kServiceName);
  } else {
    plat::UnitResult removed = plat::serviceUnregisterFile(unitFile);
    if (removed == plat::UnitResult::kNoManager) say("SCMをｵｰﾌﾟﾝできません。\n");
    if (removed == plat::UnitResult::kDone) {
      std::fprintf(stderr, "%sがサービスから削除されました。\n", kServiceName);
    } else {
      std::fprintf(stderr, "%sはサービスから削除されませんでした。\n", kServiceName);
    }
  }
  say("アンインストールを完了しました。\n");
  return rc;
}
