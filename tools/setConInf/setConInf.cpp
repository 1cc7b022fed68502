// setConInf Database UserName Password Connection
// Writes the connection-information file of the installation in ZEL_HOME.
// Password "-" or left out (three arguments): read from the terminal without
// echo, or from the first line of standard input. A password given as an
// argument is blanked in the argument vector at once, so the process listing
// does not show it.
// A database that names a libpq service (hosts, port, TLS, the read-write
// server: the entry's business) is checked by logging on with the given
// user and password before anything is written; a plain database name is
// written unchecked, as before.
// Messages go to standard error; the exit code is 0 on success and 1 on any
// failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db_arguments.h"
#include "plat_path.h"
#include "plat_secret.h"
#include "tool_help.h"
#include "zel_coninf.h"
#include "zel_limits.h"
#include "zel_ocicom.h"

namespace zel::coninf {

namespace {

constexpr int kFailed = 1;

constexpr char kHelp[] =
    "使い方: setConInf データベース ユーザ名 パスワード 接続数(1～10)\n"
    "  環境変数 ZEL_HOME のインストールの接続情報ファイル conf/coninf.dat を書き直します。\n"
    "  データベース・ユーザ名・パスワードは 31 文字まで、接続数は 1 から 10 です。\n"
    "  新しい接続数は zelServer の次の起動から使われます。\n"
    "  データベースが libpq のサービス名 (pg_service.conf の項目) なら、書く前にログオンして確かめます。\n"
    "  -h, --help  この説明を表示します\n"
    "終了コード: 0 成功、1 失敗\n";

void usage() {
  std::fputs("parameter error!\n", stderr);
  std::fputs("parameter 1.Database\n", stderr);
  std::fputs("          2.UserName\n", stderr);
  std::fputs("          3.Password\n", stderr);
  std::fputs("          4.Connection(1,2,3,...,10)\n", stderr);
}

// Takes the arguments (blanking a password argument at once) and checks all
// but the length of a password still to be read.
bool takeArgs(int argc, char** argv, zel::tools::DbArguments& f) {
  if (!zel::tools::takeDbArguments(argc, argv, f)) return false;
  for (const std::string* s : {&f.database, &f.user, &f.password}) {
    if (s->size() > zel::kConInfFieldMax) return false;
  }
  long conn = zel::conInfLeadingNumber(f.connections.c_str());
  return conn >= zel::kConInfConnectionsMin && conn <= zel::kConInfConnectionsMax;
}

int run(int argc, char** argv) {
  if (zel::tools::wantsHelp(argc, argv)) return zel::tools::printHelp(kHelp);
  zel::tools::DbArguments f;
  bool valid = takeArgs(argc, argv, f);
  if (valid && f.passwordFromInput) {
    valid = plat::readSecretLine("Password: ", zel::kConInfFieldMax, f.password);
  }
  if (!valid) {
    usage();
    return kFailed;
  }
  std::string home;
  const plat::RootSetting setting = plat::installRootSetting(home);
  if (setting == plat::RootSetting::kUnset || setting == plat::RootSetting::kEmpty) {
    std::fputs("環境変数ZEL_HOMEが設定されていません。\n", stderr);
    return kFailed;
  }

  // A root too long for the path buffer every program forms the path in
  // cannot name the file.
  std::string path = plat::homePath(home, zel::kConInfRelPath);
  if (setting == plat::RootSetting::kTooLong) {
    std::fprintf(stderr, "CreateFile error![%s]", path.c_str());
    return kFailed;
  }
  if (ocidb_isService(f.database.c_str())) {
    char err[zel::kDbErrorBufSize] = {};
    int rc = ocidb_begin(f.database.c_str(), f.user.c_str(), f.password.c_str(), err);
    ocidb_end();
    if (rc != 0) {
      std::fprintf(stderr, "ocidb_begin error![%s]", err);
      return kFailed;
    }
  }
  char conn[8];
  std::snprintf(conn, sizeof conn, "%02ld", zel::conInfLeadingNumber(f.connections.c_str()));

  switch (zel::writeConInf(path.c_str(), f.database, f.user, f.password, conn, zel::conInfTimeSeed())) {
    case zel::kConInfWriteOk:
      return 0;
    case zel::kConInfWriteNoMemory:
      std::fputs("malloc error!", stderr);
      break;
    case zel::kConInfWriteCreateFailed:
      std::fprintf(stderr, "CreateFile error![%s]", path.c_str());
      break;
    default:
      std::fputs("WriteFile error!", stderr);
      break;
  }
  return kFailed;
}

}  // namespace

}  // namespace zel::coninf

int main(int argc, char** argv) { return zel::coninf::run(argc, argv); }
