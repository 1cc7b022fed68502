#include "setup_args.h"

#include <cstring>

#include "plat_secret.h"
#include "zel_coninf.h"

namespace zel::setup {

namespace {
constexpr char kCountError[] = "引数チェックエラー(個数)。\n";
constexpr char kLengthError[] = "引数チェックエラー(項目長不正 １０文字まで)。\n";
}  // namespace

const char* takeArguments(int argc, char** argv, SetupArgs& out) {
  if (argc == 5) {
    out.password = argv[3];
    out.passwordFromInput = out.password == kPasswordFromInput;
    if (out.passwordFromInput) out.password.clear();
    // Every local user can read the command line while setup runs.
    plat::wipeArgument(argv[3]);
  } else if (argc == 4) {
    out.passwordFromInput = true;
  } else {
    return kCountError;
  }
  out.connectId = argv[1];
  out.user = argv[2];
  out.connections = argv[argc - 1];
  long connections = zel::conInfLeadingNumber(out.connections.c_str());
  if (connections < zel::kConInfConnectionsMin || connections > zel::kConInfConnectionsMax) {
    return "引数チェックエラー(ＤＢ接続数が範囲外)。\n";
  }
  const size_t max = static_cast<size_t>(kArgMaxLength);
  if (out.connectId.size() > max || out.user.size() > max || out.password.size() > max) return kLengthError;
  return nullptr;
}

const char* checkPasswordLength(const std::string& password) {
  return password.size() > static_cast<size_t>(kArgMaxLength) ? kLengthError : nullptr;
}

}  // namespace zel::setup
