// Shift_JIS for expected texts, through the system's code page 932.
#include <windows.h>

#include <stdexcept>

#include "test_support.h"

namespace zt {

namespace {

std::string convert(const std::string& in, UINT from, UINT to) {
  if (in.empty()) return {};
  int n = ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) throw std::runtime_error("not in the code page");
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(from, 0, in.data(), static_cast<int>(in.size()), w.data(), n);
  BOOL lost = FALSE;
  int m = ::WideCharToMultiByte(to, 0, w.data(), n, nullptr, 0, nullptr, to == CP_UTF8 ? nullptr : &lost);
  if (m <= 0 || lost) throw std::runtime_error("not in the code page");
  std::string out(static_cast<size_t>(m), '\0');
  ::WideCharToMultiByte(to, 0, w.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

}  // namespace

std::string sjis(const std::string& u) { return convert(u, CP_UTF8, 932); }
std::string utf8(const std::string& s) { return convert(s, 932, CP_UTF8); }

}  // namespace zt
