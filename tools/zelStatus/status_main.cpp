// zelStatus [--json | --prometheus] [--wait-limit SECONDS] [--watch SECONDS]
// One look at the installation in ZEL_HOME: zelServer, the server
// processes, the dispatcher and its workers, the queue and the last errors
// of the system log. Exit 0 healthy, 1 degraded, 2 down, 3 when the tool
// itself cannot run (arguments, ZEL_HOME). --watch looks again every N
// seconds until it is stopped, on one kept connection to zelEscort.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_charset.h"
#include "escort_query.h"
#include "plat_path.h"
#include "plat_time.h"
#include "status_render.h"
#include "system_status.h"
#include "tool_help.h"

namespace {

// Lies outside the Health values 0 to 2, so a script can tell a usage error from a judged state.
constexpr int kExitUsage = 3;
constexpr int kWaitLimitMax = 86400;

constexpr char kUsage[] =
    "使い方: zelStatus [--json | --prometheus] [--wait-limit 秒] [--watch 秒]\n"
    "  環境変数 ZEL_HOME のインストールの状態を表示します: zelServer (実行中・一時停止中と pid)、\n"
    "  サーバプロセス (生存と待受ポート)、ディスパッチャと各ワーカ、要求キュー (D_STATUS)、\n"
    "  システムログの最近のエラー。\n"
    "  --json            スクリプト向けの JSON (UTF-8) で出力します\n"
    "  --prometheus      Prometheus のテキスト形式で出力します\n"
    "  --wait-limit 秒   これより長く待っている要求があれば縮退とします (既定 10 秒)\n"
    "  --watch 秒        止められるまで、この間隔で表示を繰り返します (1 から 86400 秒)\n"
    "  -h, --help  この説明を表示します\n"
    "  表は端末の文字コード (UTF-8 のロケールでは UTF-8、ほかは Shift_JIS) で出力します。\n"
    "終了コード: 0 正常、1 縮退 (ワーカの欠け・再接続中・長い待ちなど)、2 停止、3 引数の誤り\n";

enum class Format { kTable, kJson, kPrometheus };

// Returns the exit code, so main can report the error and leave in one statement.
int usageError(const char* what) {
  std::fprintf(stderr, "zelStatus: %s\n", what);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// Leaves out unchanged on failure. Text without digits stops at end == text, and "10s" stops at
// the leftover "s". A number too big for long comes back from strtol as LONG_MAX or LONG_MIN,
// which the range test refuses.
bool parseSeconds(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > kWaitLimitMax) return false;
  out = static_cast<int>(v);
  return true;
}

// One look: collected, rendered and written; its health is the exit code.
int look(const std::string& root, const zel::status::CollectOptions& options, Format format) {
  zel::status::SystemStatus status = zel::status::collectStatus(root, options);
  std::string out;
  switch (format) {
    case Format::kTable:
      out = plat::sjisForTerminal(zel::status::renderTable(status));
      break;
    case Format::kJson:
      out = zel::status::renderJson(status);
      break;
    case Format::kPrometheus:
      out = zel::status::renderPrometheus(status);
      break;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return static_cast<int>(status.health);
}

}  // namespace

int main(int argc, char** argv) {
  if (zel::tools::wantsHelp(argc, argv)) return zel::tools::printHelp(kUsage);
  Format format = Format::kTable;
  zel::status::CollectOptions options;
  int watchSeconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      format = Format::kJson;
    } else if (std::strcmp(argv[i], "--prometheus") == 0) {
      format = Format::kPrometheus;
    } else if (std::strcmp(argv[i], "--wait-limit") == 0 && i + 1 < argc) {
      if (!parseSeconds(argv[++i], options.waitLimitSeconds))
        return usageError("--wait-limit の値が正しくありません。");
    } else if (std::strcmp(argv[i], "--watch") == 0 && i + 1 < argc) {
      if (!parseSeconds(argv[++i], watchSeconds) || watchSeconds == 0)
        return usageError("--watch の値が正しくありません。");
    } else {
      return usageError("引数が正しくありません。");
    }
  }
  std::string root;
  if (!plat::installRoot(root)) {
    std::fputs("環境変数ZEL_HOMEが設定されていません。\n", stderr);
    return kExitUsage;
  }

  if (watchSeconds > 0) zel::status::keepEscortConnection(true);
  for (;;) {
    const int health = look(root, options, format);
    if (watchSeconds == 0) return health;
    plat::sleepMs(watchSeconds * 1000);
  }
}
