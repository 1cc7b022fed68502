/*
 * Checks setup's arguments in the order count, connection range, length, and reports the first
 * failure as a constant text that the caller must not free.
 */
#include "setup_args.h"

#include "zel_coninf.h"

namespace zel::setup {

namespace {
constexpr char kCountError[] = "引数チェックエラー(個数)。\n";
constexpr char kLengthError[] = "引数チェックエラー(項目長不正 １０文字まで)。\n";
}  // namespace

const char* takeArguments(int argc, char** argv, SetupArgs& out) {
  if (!zel::tools::takeDbArguments(argc, argv, out)) return kCountError;
  long connections = zel::conInfLeadingNumber(out.connections.c_str());
  if (connections < zel::kConInfConnectionsMin || connections > zel::kConInfConnectionsMax) {
    return "引数チェックエラー(ＤＢ接続数が範囲外)。\n";
  }
  // size() counts bytes, so a multibyte character uses up more than one of the ten.
  const size_t max = static_cast<size_t>(kArgMaxLength);
  if (out.database.size() > max || out.user.size() > max || out.password.size() > max) return kLengthError;
  return nullptr;
}

const char* checkPasswordLength(const std::string& password) {
  return password.size() > static_cast<size_t>(kArgMaxLength) ? kLengthError : nullptr;
}

}  // namespace zel::setup
