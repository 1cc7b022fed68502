// setup: installs zel from the distribution. Run from a folder of the
// distribution whose parent holds glenthome/ and sqlscript/:
//   setup <connect id> <database user> <password> <connections 1-10>
// The password may be "-" or left out: it is then read from the terminal
// (no echo) or from the first line of standard input, before the question.
// One given as an argument is blanked in the argument vector at once. No
// shell anywhere; the password is never on a command line or printed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "access_conf.h"
#include "console_confirm.h"
#include "db_scripts.h"
#include "install_account.h"
#include "install_copy.h"
#include "logrotate_conf.h"
#include "plat_capture.h"
#include "plat_secret.h"
#include "plat_service_unit.h"
#include "service_unit_text.h"
#include "setup_args.h"
#include "plat_file.h"
#include "plat_folder.h"
#include "plat_path.h"
#include "tool_help.h"
#include "zel_access.h"
#include "zel_admin.h"
#include "zel_coninf.h"
#include "zel_limits.h"
#include "zel_ocicom.h"

namespace {

constexpr char kDistTree[] = "../glenthome";
constexpr char kSqlDir[] = "../sqlscript";
constexpr char kScriptLog[] = "scriptlog.txt";
constexpr char kUsage[] = "setup [ﾎｽﾄ名] [ﾃﾞｰﾀﾍﾞｰｽﾕｰｻﾞｰ名] [ﾊﾟｽﾜｰﾄﾞ] [ＤＢ接続数(1～10)]\n";
constexpr char kAbort[] = "インストールを中断します。\n";
constexpr int kPgConfigTimeoutMs = 10000;
constexpr int kFailed = 1;
// Where the unit went, for uninstall on a machine without systemd.
constexpr char kUnitPathRecord[] = "conf/unitpath.txt";

// The usage text with the root limit filled in.
std::string helpText() {
  char text[2048];
  std::snprintf(
      text, sizeof text,
      "使い方: setup ﾎｽﾄ名 ﾃﾞｰﾀﾍﾞｰｽﾕｰｻﾞｰ名 ﾊﾟｽﾜｰﾄﾞ ＤＢ接続数(1～10)\n"
      "  配布物の tools フォルダから実行し、環境変数 ZEL_HOME (%zu文字まで) にインストールします:\n"
      "  ファイルのコピー、データベースへの接続確認、接続情報ファイル conf/coninf.dat、\n"
      "  zelRpcCom.so のコピー (ZEL_PG_LIBDIR、なければ pg_config --pkglibdir)、SQL スクリプトの実行\n"
      "  (結果は scriptlog.txt)、zelServer.service の登録 (環境変数 ZEL_SYSTEMD_DIR のフォルダ、\n"
      "  既定 /etc/systemd/system)。ﾎｽﾄ名・ﾕｰｻﾞｰ名・ﾊﾟｽﾜｰﾄﾞは 10 文字まで。確認の問いに y で答えると実行します。\n"
      "  -h, --help  この説明を表示します\n"
      "終了コード: 0 完了、1 中断または失敗\n",
      zel::kHomePathMax);
  return text;
}

void say(const char* text) { std::fputs(text, stderr); }

// The database server's library folder: ZEL_PG_LIBDIR, else what
// `pg_config --pkglibdir` prints.
bool libraryFolder(std::string& out) {
  if (const char* dir = std::getenv("ZEL_PG_LIBDIR"); dir != nullptr && *dir != '\0') {
    out = dir;
    return true;
  }
  if (!plat::runAndCapture({"pg_config", "--pkglibdir"}, out, kPgConfigTimeoutMs)) return false;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return !out.empty();
}

bool exists(const std::string& path) { return plat::pathKind(path, plat::Links::kFollow) != plat::PathKind::kMissing; }

// A shipped template of a few hundred bytes; an unreadable (or absurdly
// large) one gives an empty text, as an unreadable one always did.
std::string readTemplate(const std::string& path) {
  constexpr size_t kTemplateMaxBytes = 1 << 20;
  std::string text;
  if (!plat::readFileBounded(path, kTemplateMaxBytes, text)) text.clear();
  return text;
}

void reportWriteFailure(int rc, const std::string& path) {
  switch (rc) {
    case zel::kConInfWriteNoMemory:
      say("malloc error!");
      break;
    case zel::kConInfWriteCreateFailed:
      std::fprintf(stderr, "CreateFile error![%s][%d]\n", path.c_str(), errno);
      break;
    case zel::kConInfWriteFailed:
      say("WriteFile error!");
      break;
    default:
      break;
  }
}

// An existing module is replaced only when the operator agrees: another
// installation on this host may be using it.
// false: the module could not be copied (a kept one is not a failure).
bool installModule(const std::string& root, const std::string& libDir) {
  const std::string target = libDir + "/" + zel::setup::kModuleFile;
  if (exists(target) &&
      zel::tools::askYesNo("確認", "ライブラリフォルダに zelRpcCom.so が既にあります。置き換えますか？") !=
          zel::tools::kAnswerYes) {
    return true;
  }
  return zel::setup::copyFileWhole(root + "/svrbin/" + zel::setup::kModuleFile, target);
}

}  // namespace

int main(int argc, char** argv) {
  if (zel::tools::wantsHelp(argc, argv)) return zel::tools::printHelp(helpText().c_str());
  zel::setup::SetupArgs args;
  const char* failure = zel::setup::takeArguments(argc, argv, args);
  if (failure == nullptr && args.passwordFromInput) {
    // Longer lines are read whole and refused by the length check.
    if (!plat::readSecretLine("ﾊﾟｽﾜｰﾄﾞ: ", 64, args.password)) {
      failure = "パスワードを読み取れません。\n";
    } else {
      failure = zel::setup::checkPasswordLength(args.password);
    }
  }
  if (failure != nullptr) {
    say(failure);
    say(kUsage);
    return kFailed;
  }
  if (zel::tools::askYesNo("確認", "本当に実行してもいいですか？") != zel::tools::kAnswerYes) {
    say(kAbort);
    return kFailed;
  }
  say("インストールを開始します。\n");

  std::string root;
  const plat::RootSetting setting = plat::installRootSetting(root);
  if (setting == plat::RootSetting::kUnset) {
    say("環境変数ZEL_HOMEが設定されていません。\n");
    say(kAbort);
    return kFailed;
  }
  if (setting != plat::RootSetting::kUsable) {
    std::fprintf(stderr, "環境変数ZEL_HOMEのパスが長すぎます。(%zu文字まで)\n", zel::kHomePathMax);
    say(kAbort);
    return kFailed;
  }
  std::string libDir;
  if (!libraryFolder(libDir)) {
    say("PostgreSQLのライブラリフォルダ(pg_config --pkglibdir)がわかりません。\n");
    say(kAbort);
    return kFailed;
  }

  zel::setup::ServiceAccount account;
  switch (zel::setup::prepareAccount(root, account)) {
    case zel::setup::AccountResult::kDone:
      if (account.created) std::fprintf(stderr, "サービスアカウント%sを作成しました。\n", account.name.c_str());
      break;
    case zel::setup::AccountResult::kNotRoot:
      say("root ではないため、サービス専用のアカウントを作成できません。インストールはこのユーザーのものになります。\n");
      break;
    case zel::setup::AccountResult::kFailed:
      std::fprintf(stderr, "サービスアカウント%sを作成できません。\n", account.name.c_str());
      say(kAbort);
      return kFailed;
  }

  if (plat::makeNewFolder(root, 0755)) {
    say("モジュールコピーを開始します。\n");
    zel::setup::copyDistribution(kDistTree, root);
    say("モジュールコピーが完了しました。\n");
  } else {
    std::fprintf(stderr, "既に%sは存在します。[%d]\n", root.c_str(), errno);
    say("インストールを継続します。\n");
  }

  const std::string &database = args.database, &user = args.user, &password = args.password,
                    &connections = args.connections;
  char err[zel::kDbErrorBufSize + 4] = {};
  if (ocidb_begin(database.c_str(), user.c_str(), password.c_str(), err) != 0) {
    err[sizeof err - 1] = '\0';
    std::fprintf(stderr, "ocidb_begin error![%s]", err);
    say("PostgreSQL DB に接続できません。\n");
    say(kAbort);
    return kFailed;
  }
  ocidb_end();

  const std::string conInfPath = root + "/" + zel::kConInfRelPath;
  int rc = zel::writeConInf(conInfPath.c_str(), database, user, password, connections, zel::conInfTimeSeed());
  if (rc != zel::kConInfWriteOk) {
    reportWriteFailure(rc, conInfPath);
    say("接続情報ファイルを生成できません。\n");
    say(kAbort);
    return kFailed;
  }
  say("接続情報を生成しました。\n");
  // The web server's and the database server's accounts may then use the
  // ports their programs need; without the file only this installation's
  // account and root are served.
  if (!zel::setup::writeAccessConf(root)) {
    std::fprintf(stderr, "%sを書き込めません。[%d]\n", zel::kAccessFileRel, errno);
  }
  // From here on the tree is the service's: coninf.dat is its to read.
  zel::setup::applyOwnership(root, account);

  say("外部プロシージャのコピーを開始します。\n");
  if (!installModule(root, libDir)) {
    std::fprintf(stderr, "%s/%s をコピーできません。[%d]\n", libDir.c_str(), zel::setup::kModuleFile, errno);
    say(kAbort);
    return kFailed;
  }
  say("外部プロシージャのコピーが完了しました。。\n");

  say("ＤＢオブジェクトの生成を開始します。\n");
  say("この結果は、scriptlog.txt に書き込まれます。\n");
  // sql_rpc2.txt names this installation's module; an old one would declare
  // the functions with another installation's path.
  if (!zel::setup::writeRpcScript(kSqlDir, libDir + "/" + zel::setup::kModuleFile)) {
    std::fprintf(stderr, "%s/sql_rpc2.txt を書き込めません。[%d]\n", kSqlDir, errno);
    say(kAbort);
    return kFailed;
  }
  zel::setup::runScripts(kSqlDir, kScriptLog, {database, user, password});
  say("ＤＢオブジェクトの生成を終了します。\n");

  zel::setup::installLogrotate(root, account.name, account.groupName);
  say("systemdサービスを登録します。\n");
  std::string unit;
  plat::UnitResult registered = plat::UnitResult::kFailed;
  if (zel::setup::makeUnitText(readTemplate(root + "/" + zel::setup::kUnitTemplate), root, unit, account.name,
                               account.groupName)) {
    registered = plat::serviceRegister(zel::setup::kServiceName, unit);
  }
  if (registered == plat::UnitResult::kDone) {
    // Without the record uninstall still finds the unit where systemd or
    // ZEL_SYSTEMD_DIR says; the operator is told.
    if (!plat::replaceFileWhole(root + "/" + kUnitPathRecord,
                                plat::serviceUnitDir() + "/" + zel::setup::kServiceName + ".service\n")) {
      std::fprintf(stderr, "%s/%sを書けませんでした。[%d]\n", root.c_str(), kUnitPathRecord, errno);
    }
    std::fprintf(stderr, "%sが登録されました。\n", zel::setup::kServiceName);
    say("インストールを完了しました。\n");
    return 0;
  }
  std::fprintf(stderr, "%sは登録されませんでした。\n", zel::setup::kServiceName);
  say(kAbort);
  return kFailed;
}
