#include "log_file.h"

#include <cstdarg>

#include "plat_time.h"
#include "zel_logrecord.h"

namespace logreceive {

namespace {
// Own texts are short: the longest is "listen() NG[<errno>]".
constexpr size_t kOwnTextMax = 64;
}  // namespace

LogFile::~LogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool LogFile::open(const std::string& path, const char* ownName) {
  file_ = std::fopen(path.c_str(), "ae");
  if (file_ == nullptr) return false;
  // Unbuffered: each fwrite below is one append of a whole line.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  zel::formatLogName(name_, ownName);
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
  line[len++] = '\n';
  writeLine(line, len);
}

void LogFile::recordLine(char* body, size_t len) {
  body[len] = '\n';
  writeLine(body, len + 1);
}

void LogFile::writeLine(const char* line, size_t len) {
  std::fwrite(line, 1, len, file_);
  std::fflush(file_);
}

}  // namespace logreceive
