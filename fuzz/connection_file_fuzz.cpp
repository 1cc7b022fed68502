// The connection file (conf/coninf.dat): any bytes read into fields that
// stay within their buffers, or a clean refusal.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_file.h"
#include "zel_coninf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile file(data, size);
  if (!file.ok()) return 0;
  char fields[4][zel::kConInfFieldBufSize];
  std::memset(fields, 'x', sizeof fields);
  if (zel::getConInf(file.path(), fields[0], fields[1], fields[2], fields[3]) != zel::kConInfOk) return 0;
  for (const auto& f : fields) {
    if (::strnlen(f, sizeof f) == sizeof f) __builtin_trap();
  }
  return 0;
}
