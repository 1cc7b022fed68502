// writeConInf: the one writer of the connection-information file, used by
// setConInf and setup.
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "coninf_layout.h"
#include "plat_file.h"
#include "zel_coninf.h"

namespace zel {

uint32_t conInfTimeSeed() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec) ^ static_cast<uint32_t>(ts.tv_nsec) ^
         (static_cast<uint32_t>(::getpid()) << 16);
}

int writeConInf(const char* path, std::string_view database, std::string_view userName, std::string_view password,
                std::string_view connection, uint32_t fillerSeed) {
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
  // file or the new one, never a part; the password must survive a crash.
  switch (plat::replaceFile(path, std::string_view(reinterpret_cast<const char*>(buf.get()), n), 0600,
                            plat::Durability::kDurable)) {
    case plat::ReplaceResult::kDone:
      break;
    case plat::ReplaceResult::kCreateFailed:
      return kConInfWriteCreateFailed;
    case plat::ReplaceResult::kWriteFailed:
      return kConInfWriteFailed;
  }
  return kConInfWriteOk;
}

}  // namespace zel
