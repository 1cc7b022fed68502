#include "log_file.h"

#include <cstdarg>
#include <cstdio>

#include "plat_file.h"
#include "plat_time.h"
#include "zel_logrecord.h"

namespace zel::logreceive {

namespace {
// Own texts are short; the longest is an access-settings warning with an
// account name or a bad line of conf/access.conf.
constexpr size_t kOwnTextMax = 512;
}  // namespace

bool LogFile::open(const std::string& path, const char* ownName) {
  path_ = path;
  zel::formatLogName(name_, ownName);
  return plat::openForAppend(path_, kLogFileMode, file_);
}

bool LogFile::reopen() {
  plat::Fd next;
  if (!plat::openForAppend(path_, kLogFileMode, next)) return false;
  file_ = std::move(next);
  return true;
}

void LogFile::ownLine(const char* text) { ownLinef("%s", text); }

void LogFile::ownLinef(const char* format, ...) {
  char text[kOwnTextMax];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);

  char stamp[zel::kTimeStampLen + 1];
  plat::sjisTimeStamp(stamp);
  char line[zel::kLogBodyOverhead + kOwnTextMax + 1];
  size_t len = zel::formatLogBody(line, sizeof line, stamp, name_, text);
  writeVisible(line, len);
}

void LogFile::recordLine(const char* body, size_t len) { writeVisible(body, len); }

// Whatever a writer or a peer put into the text, it cannot break the line
// or forge the next one.
void LogFile::writeVisible(const char* text, size_t len) {
  size_t n = 0;
  if (!zel::copyVisible(visible_.data(), visible_.size() - 1, {text, len}, n)) return;  // twice the longest fits
  visible_[n] = '\n';
  writeLine(visible_.data(), n + 1);
}

// A failed write has nowhere to be reported but the file itself.
void LogFile::writeLine(const char* line, size_t len) { (void)plat::writeAll(file_.get(), line, len); }

}  // namespace zel::logreceive
