#include "plat_charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <strings.h>

namespace plat {

std::string localeCharset() {
  // Only LC_CTYPE, and back as it was: the rest of the program keeps the
  // "C" locale (number formats of the outputs must not change).
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = old != nullptr ? old : "C";
  std::setlocale(LC_CTYPE, "");
  std::string charset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, saved.c_str());
  return charset;
}

std::string sjisToUtf8(std::string_view sjis) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char c : sjis) out += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
    return out;
  }
  std::string in(sjis);
  char* src = in.data();
  size_t left = in.size();
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";  // U+FFFD for the byte that is no CP932
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

std::string sjisForTerminal(std::string_view sjis) {
  std::string charset = localeCharset();
  if (strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "utf8") == 0) {
    return sjisToUtf8(sjis);
  }
  return std::string(sjis);
}

}  // namespace plat
