// getConInf: the one reader of the connection-information file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "coninf_layout.h"
#include "plat_path.h"
#include "zel_limits.h"
#include "plat_fd.h"
#include "zel_coninf.h"

namespace zel {

namespace {

// No writer makes a larger file (longest path plus four full fields); a
// larger one is refused before any allocation.
constexpr size_t kMaxFileSize = 2 * coninf::kStride * (PATH_MAX + coninf::kFieldCount * kConInfFieldMax);

bool readAll(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;  // error, or the file ended early
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

int getConInf(const char* path, char* database, char* userName, char* password, char* connection) {
  if (path == nullptr || database == nullptr || userName == nullptr || password == nullptr || connection == nullptr) {
    return kConInfOpenFailed;
  }
  plat::Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return kConInfOpenFailed;
  // The counterpart of "no sharing": a file that another program holds
  // locked is not read half-written. Never waits.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return kConInfOpenFailed;

  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return kConInfSizeFailed;
  const size_t n = static_cast<size_t>(st.st_size);
  // Too short for the length bytes, or larger than any writer makes.
  if (n / 2 + coninf::kFieldCount >= n || n > kMaxFileSize) return kConInfReadFailed;

  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[n]);
  if (!buf) return kConInfNoMemory;
  if (!readAll(fd.get(), buf.get(), n)) return kConInfReadFailed;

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
