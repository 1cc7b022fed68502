/*
 * Forwards printf-style arguments as a va_list, under the worker's fixed component name.
 */
#include "jobsession_log.h"

#include <cstdarg>

#include "zel_sockcom.h"

namespace jobsession {

void logf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  zel::logWriteV(kComponent, format, ap);
  va_end(ap);
}

}  // namespace jobsession
