// A log line's text from outside: made visible, it holds no control
// character but tab and fits twice its length and a terminator.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zel_logrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<char> out(2 * size + 1);
  size_t n = 0;
  if (!zel::copyVisible(out.data(), out.size(), in, n)) __builtin_trap();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) __builtin_trap();
  }
  return 0;
}
