// logTail: prints a file to standard error and keeps printing what is
// appended to it. Reads only; writers may go on writing, renaming or deleting.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "plat_file.h"
#include "plat_time.h"
#include "tool_help.h"
#include "zel_admin.h"
#include "zel_logtext_logtail.h"

namespace {

namespace logtext = zel::logtext::logtail;

constexpr int kFailed = 1;

constexpr char kHelp[] =
    "使い方: logTail ファイル名\n"
    "  ファイルの内容を表示し、そのあと追記される内容を表示し続けます (Ctrl+C で終わります)。\n"
    "  内容はファイルのバイトのまま (ログは Shift_JIS) 標準エラー出力に出します。\n"
    "  UTF-8 の端末では: logTail $ZEL_HOME/log/zelLog.txt 2>&1 | iconv -f CP932 -t UTF-8\n"
    "  (リポジトリの scripts/run.sh logs system|apl|escort|web は端末の文字コードで表示します)\n"
    "  -h, --help  この説明を表示します\n"
    "終了コード: 1 失敗 (成功のときは利用者が止めるまで終わりません)\n";

// Prints the chunk up to its first zero byte; a chunk that starts with one is
// not printed at all.
void printChunk(const char* buf, size_t n) {
  size_t len = strnlen(buf, n);
  if (len > 0) std::fwrite(buf, 1, len, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (zel::tools::wantsHelp(argc, argv)) return zel::tools::printHelp(kHelp);
  if (argc != 2) {
    std::fputs(logtext::kParameterNG, stderr);
    return kFailed;
  }
  // The name is used in full, whatever its length: nothing copies it into a
  // fixed buffer.
  const char* fileName = argv[1];

  std::unique_ptr<char[]> buf(new (std::nothrow) char[zel::kTailChunk]);
  if (!buf) {
    std::fprintf(stderr, logtext::kBufferNG, errno);
    return kFailed;
  }

  plat::Fd file;
  if (!plat::openForRead(fileName, file)) {
    std::fprintf(stderr, logtext::kOpenNG, errno, fileName);
    return kFailed;
  }

  uint64_t total = 0;
  for (;;) {
    long n = plat::readSome(file, buf.get(), zel::kTailChunk);
    if (n < 0) {
      std::fprintf(stderr, logtext::kReadNG, errno);
      return kFailed;
    }
    total += static_cast<uint64_t>(n);
    if (total > zel::kTailTotalMax) {
      std::fputs(logtext::kTooLarge, stderr);
      return kFailed;
    }
    if (n > 0) printChunk(buf.get(), static_cast<size_t>(n));
    plat::sleepMs(zel::kTailPollMs);
  }
}
