#include "jobsession_log.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "zel_limits.h"
#include "zel_sockcom.h"

namespace jobsession {

void logf(const char* format, ...) {
  static std::array<char, zel::kTextMax + 1> text;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text.data(), text.size(), format, ap);
  va_end(ap);
  ZelLogWrite(kComponent, text.data(), 0);
}

}  // namespace jobsession
