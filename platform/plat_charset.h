// The system's texts are Shift_JIS (CP932); a terminal may want another
// character set. Conversion for what is shown to people only: files and
// wire bytes stay CP932.
#ifndef ZEL_PLATFORM_PLAT_CHARSET_H
#define ZEL_PLATFORM_PLAT_CHARSET_H

#include <string>
#include <string_view>

namespace plat {

// The character set of the caller's locale (LC_ALL / LC_CTYPE / LANG), as
// iconv names it ("UTF-8", "ANSI_X3.4-1968", ...).
std::string localeCharset();

// CP932 to UTF-8; a byte sequence that is no CP932 becomes U+FFFD, so the
// result is always valid UTF-8.
std::string sjisToUtf8(std::string_view sjis);

// CP932 to the locale's character set where that is UTF-8; unchanged
// otherwise (a CP932 or plain terminal gets the bytes as they are).
std::string sjisForTerminal(std::string_view sjis);

}  // namespace plat

#endif
