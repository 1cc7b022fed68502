// writeConInf: the one writer of the connection-information file, used by
// setConInf and setup.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "coninf_layout.h"
#include "plat_fd.h"
#include "zel_coninf.h"

namespace zel {

namespace {

bool writeAll(int fd, const unsigned char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

uint32_t conInfTimeSeed() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec) ^ static_cast<uint32_t>(ts.tv_nsec) ^
         (static_cast<uint32_t>(::getpid()) << 16);
}

int writeConInf(const char* path, std::string_view database, std::string_view userName,
                std::string_view password, std::string_view connection, uint32_t fillerSeed) {
  const std::string_view fields[coninf::kFieldCount] = {database, userName, password, connection};
  size_t t = std::strlen(path);
  for (auto f : fields) {
    if (f.size() > kConInfFieldMax) return kConInfWriteBadField;
    t += f.size();
  }
  const size_t n = 2 * coninf::kStride * t;

  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[n]);
  if (!buf) return kConInfWriteNoMemory;
  std::minstd_rand gen(fillerSeed);
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(gen() >> 7);
  for (size_t k = 0; k < coninf::kFieldCount; ++k) {
    buf[coninf::lengthPos(n, k)] = static_cast<unsigned char>(fields[k].size());
  }
  for (size_t k = 0; k < coninf::kFieldCount; ++k) {
    for (size_t i = 0; i < fields[k].size(); ++i) {
      buf[coninf::charPos(k, i)] =
          static_cast<unsigned char>(static_cast<unsigned char>(fields[k][i]) - coninf::shift(k));
    }
  }

  // Written beside the target and renamed over it: a reader sees the old
  // file or the new one, never a part. mkostemp creates it 0600.
  std::string tmp = std::string(path) + ".XXXXXX";
  plat::Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return kConInfWriteCreateFailed;
  bool ok = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 && writeAll(fd.get(), buf.get(), n) &&
            ::fsync(fd.get()) == 0;
  fd.reset();
  if (ok) ok = ::rename(tmp.c_str(), path) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return kConInfWriteFailed;
  }
  return kConInfWriteOk;
}

}  // namespace zel
