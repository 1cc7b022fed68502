#include "escort_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "escort_config.h"
#include "plat_file.h"
#include "plat_time.h"
#include "zel_logrecord.h"

namespace zel::escort {

bool EscortLog::open(const std::string& path) { return plat::openForAppend(path, zel::kLogFileMode, file_); }

void EscortLog::write(const char* name, const char* message) {
  size_t nameLen = std::strlen(name);
  size_t messageLen = std::strlen(message);
  if (nameLen + messageLen > kLogLineTextMax) return;
  // A text from outside (a client's command field) cannot break the line.
  char visible[2 * kLogLineTextMax + 1];
  if (!zel::copyVisible(visible, sizeof visible, {message, messageLen}, messageLen)) return;
  char stamp[zel::kTimeStampLen + 1];
  plat::sjisTimeStamp(stamp);  // before the lock: the lock covers only the write
  char line[zel::kLogBodyOverhead + 2 * kLogLineTextMax + 2];
  size_t len = zel::formatLogBody(line, sizeof line - 1, stamp, {name, nameLen}, {visible, messageLen});
  if (len == 0) return;
  line[len++] = '\n';
  std::lock_guard<std::mutex> guard(lock_);
  if (!file_.valid()) return;
  (void)plat::writeAll(file_.get(), line, len);  // a log cannot log its own failure
}

void EscortLog::writef(const char* name, const char* format, ...) {
  // One character more than a line may hold, so an overlong text is seen
  // as such and dropped rather than cut.
  char message[kLogLineTextMax + 2];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= sizeof message) return;
  write(name, message);
}

void EscortLog::freezeForExit() { lock_.lock(); }

}  // namespace zel::escort
