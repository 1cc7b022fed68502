/*
 * Hands printf-style arguments on as a va_list to the shared log writer.
 */
#include "execjob_log.h"

#include <cstdarg>

#include "zel_sockcom.h"

namespace execjob {

void logf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  zel::logWriteV(kComponent, format, ap);
  va_end(ap);
}

}  // namespace execjob
