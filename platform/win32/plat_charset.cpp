// Shift_JIS (code page 932) to what the console shows.
#include "plat_charset.h"

#include "win_error.h"

namespace plat {

std::string localeCharset() {
  const UINT cp = ::GetConsoleOutputCP();
  if (cp == CP_UTF8) return "UTF-8";
  return "CP" + std::to_string(cp != 0 ? cp : ::GetACP());
}

std::string sjisToUtf8(std::string_view sjis) {
  if (sjis.empty()) return {};
  const int len = static_cast<int>(sjis.size());
  // Without MB_ERR_INVALID_CHARS a byte that is no CP932 becomes U+FFFD
  // (or the code page's default), as the POSIX conversion marks it.
  int n = ::MultiByteToWideChar(932, 0, sjis.data(), len, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(932, 0, sjis.data(), len, &w[0], n);
  int m = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}

std::string sjisForTerminal(std::string_view sjis) {
  if (::GetConsoleOutputCP() == CP_UTF8) return sjisToUtf8(sjis);
  return std::string(sjis);
}

}  // namespace plat
