/*
 * Reads the connection settings under root and tries one database logon with them, turning the
 * first failure into a return code plus operator text.
 */
#include "connection_check.h"

#include <cstring>

#include "zel_admin.h"
#include "zel_coninf.h"
#include "zel_ocicom.h"

namespace zel::service {

namespace {

const char* readFailureText(int rc) {
  switch (rc) {
    case -1:
      return "接続情報がありません。";
    case -2:
      return "接続情報の読み取りを失敗しました。(1)";
    case -3:
      return "メモリ確保に失敗しました。";
    // The reader's -4 lands here, as would any unlisted code.
    default:
      return "接続情報の読み取りを失敗しました。(2)";
  }
}

}  // namespace

int checkConnection(const std::string& root, std::string& message) {
  zel::ConInfFields conInf;
  int rc = zel::getHomeConInf(root, conInf);
  if (rc != 0) {
    message = readFailureText(rc);
    return rc;
  }
  char err[zel::kDbErrorBufSize] = {};
  int logon = ocidb_begin(conInf.database, conInf.userName, conInf.password, err);
  std::memset(conInf.password, 0, sizeof conInf.password);
  if (logon != 0) {
    // The assignment below reads up to a NUL, so one is forced in case the text filled the buffer.
    err[sizeof err - 1] = '\0';
    message = err;
    return kLogonFailed;
  }
  ocidb_end();
  return 0;
}

}  // namespace zel::service
