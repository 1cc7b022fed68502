#include "setup_args.h"

#include <cstring>

#include "zel_coninf.h"

namespace zelsetup {

const char* checkArguments(int argc, const char* const* argv) {
  if (argc != 5) return "引数チェックエラー(個数)。\n";
  long connections = zel::conInfLeadingNumber(argv[4]);
  if (connections < zel::kConInfConnectionsMin || connections > zel::kConInfConnectionsMax) {
    return "引数チェックエラー(ＤＢ接続数が範囲外)。\n";
  }
  for (int i = 1; i <= 3; ++i) {
    if (std::strlen(argv[i]) > static_cast<size_t>(kArgMaxLength)) {
      return "引数チェックエラー(項目長不正 １０文字まで)。\n";
    }
  }
  return nullptr;
}

}  // namespace zelsetup
