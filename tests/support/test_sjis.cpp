// Shift_JIS for expected texts, with iconv.
#include <iconv.h>

#include <stdexcept>

#include "test_support.h"

namespace zt {

namespace {
std::string convert(const std::string& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("iconv failed");
  out.resize(out.size() - dstLeft);
  return out;
}
}  // namespace

std::string sjis(const std::string& u) { return convert(u, "CP932", "UTF-8"); }
std::string utf8(const std::string& s) { return convert(s, "UTF-8", "CP932"); }

}  // namespace zt
