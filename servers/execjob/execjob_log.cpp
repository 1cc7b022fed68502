#include "execjob_log.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "zel_limits.h"
#include "zel_sockcom.h"

namespace execjob {

void logf(const char* format, ...) {
  // Per call, not one process-wide buffer: the main thread and every pipe
  // thread log, and a shared buffer would mix their texts.
  std::array<char, zel::kTextMax + 1> text;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text.data(), text.size(), format, ap);
  va_end(ap);
  ZelLogWrite(kComponent, text.data(), 0);
}

}  // namespace execjob
