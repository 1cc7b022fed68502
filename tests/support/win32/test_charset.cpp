// Character set conversion for the tests on Windows: through UTF-16.
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace zt {

namespace {
UINT codePage(const char* name) { return std::strcmp(name, "UTF-8") == 0 ? CP_UTF8 : 932; }
}  // namespace

std::string convert(const std::string& in, const char* to, const char* from) {
  if (in.empty()) return {};
  const UINT src = codePage(from);
  const UINT dst = codePage(to);
  int n = ::MultiByteToWideChar(src, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) throw std::runtime_error("MultiByteToWideChar failed");
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(src, 0, in.data(), static_cast<int>(in.size()), &w[0], n);
  int m = ::WideCharToMultiByte(dst, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) throw std::runtime_error("WideCharToMultiByte failed");
  std::string out(static_cast<size_t>(m), '\0');
  ::WideCharToMultiByte(dst, 0, w.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}

}  // namespace zt
