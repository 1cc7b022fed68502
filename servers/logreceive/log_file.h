// The receiver's log file: opened by name for appending (created 0640), one
// write per line, so every line reaches the file whole and at once (a
// follower sees it, and a second receiver appending its start and bind lines
// never splits one). reopen() opens the name again, for log rotation: lines
// written before it went to the file the name had then.
#ifndef ZEL_SERVERS_LOGRECEIVE_LOG_FILE_H
#define ZEL_SERVERS_LOGRECEIVE_LOG_FILE_H

#include <array>
#include <string>

#include "plat_fd.h"
#include "zel_limits.h"
#include "zel_logrecord.h"

namespace zel::logreceive {

using zel::kLogFileMode;

class LogFile {
 public:
  // Opens `path` for appending, close-on-exec; false when it cannot.
  [[nodiscard]] bool open(const std::string& path, const char* ownName);
  // Opens the same name again; on failure the current file stays in use.
  [[nodiscard]] bool reopen();

  // "stamp:name:text\n" with the time of writing and the receiver's name.
  void ownLine(const char* text);
  __attribute__((format(printf, 2, 3))) void ownLinef(const char* format, ...);

  // A received body as one line, its control characters made visible.
  void recordLine(const char* body, size_t len);

 private:
  void writeVisible(const char* text, size_t len);
  void writeLine(const char* line, size_t len);

  // One receiver thread writes: the line in its visible form.
  std::array<char, 2 * zel::kLogBodyMax + 2> visible_{};

  std::string path_;
  plat::Fd file_;
  char name_[zel::kLogNameWidth + 1] = {};
};

}  // namespace zel::logreceive

#endif
