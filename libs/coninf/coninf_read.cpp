// getConInf: the one reader of the connection-information file.
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "coninf_layout.h"
#include "plat_file.h"
#include "plat_path.h"
#include "zel_coninf.h"
#include "zel_limits.h"

namespace zel {

namespace {

// No writer makes a larger file (longest path plus four full fields); a
// larger one is refused before any allocation.
constexpr size_t kMaxFileSize = 2 * coninf::kStride * (PATH_MAX + coninf::kFieldCount * kConInfFieldMax);

}  // namespace

int getConInf(const char* path, char* database, char* userName, char* password, char* connection) {
  if (path == nullptr || database == nullptr || userName == nullptr || password == nullptr || connection == nullptr) {
    return kConInfOpenFailed;
  }
  // A file that another program holds locked is not read half-written (the
  // counterpart of "no sharing"); a larger file than any writer makes is
  // refused before it is read.
  std::string file;
  plat::LockedRead read;
  try {
    read = plat::readRegularFileLocked(path, kMaxFileSize, file);
  } catch (const std::bad_alloc&) {
    return kConInfNoMemory;
  }
  switch (read) {
    case plat::LockedRead::kDone:
      break;
    case plat::LockedRead::kOpenFailed:
      return kConInfOpenFailed;
    case plat::LockedRead::kNotRegular:
      return kConInfSizeFailed;
    case plat::LockedRead::kTooLarge:
    case plat::LockedRead::kReadFailed:
      return kConInfReadFailed;
  }
  const size_t n = file.size();
  // Too short for the length bytes.
  if (n / 2 + coninf::kFieldCount >= n) return kConInfReadFailed;
  const auto* buf = reinterpret_cast<const unsigned char*>(file.data());

  char* outs[coninf::kFieldCount] = {database, userName, password, connection};
  for (size_t k = 0; k < coninf::kFieldCount; ++k) {
    const size_t len = buf[coninf::lengthPos(n, k)];
    // Characters lie in the first half; a length that reaches past it (or
    // past the output buffer) comes from no writer.
    if (len > kConInfFieldMax || (len > 0 && coninf::charPos(k, len - 1) >= n / 2)) return kConInfReadFailed;
  }
  for (size_t k = 0; k < coninf::kFieldCount; ++k) {
    const size_t len = buf[coninf::lengthPos(n, k)];
    for (size_t i = 0; i < len; ++i) {
      outs[k][i] = static_cast<char>(static_cast<unsigned char>(buf[coninf::charPos(k, i)] + coninf::shift(k)));
    }
    outs[k][len] = '\0';
  }
  return kConInfOk;
}

int getHomeConInf(std::string_view root, ConInfFields& out) {
  char path[kPathBufSize];
  if (!plat::homePath(path, sizeof path, root, kConInfRelPath)) return kConInfOpenFailed;
  return getConInf(path, out.database, out.userName, out.password, out.connection);
}

}  // namespace zel
