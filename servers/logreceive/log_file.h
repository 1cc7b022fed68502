// The receiver's log file: opened once for appending, one write per line, so
// every line reaches the file whole and at once (a follower sees it, and a
// second receiver appending its start and bind lines never splits one).
#ifndef ZEL_LOG_FILE_H
#define ZEL_LOG_FILE_H

#include <cstdio>
#include <memory>
#include <string>

#include "zel_limits.h"

namespace logreceive {

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens `path` for appending, close-on-exec; false when it cannot.
  bool open(const std::string& path, const char* ownName);

  // "stamp:name:text\n" with the time of writing and the receiver's name.
  void ownLine(const char* text);
  __attribute__((format(printf, 2, 3))) void ownLinef(const char* format, ...);

  // A received body as one line. `body` must have room for one byte behind
  // its `len` bytes, where the line end is put.
  void recordLine(char* body, size_t len);

 private:
  void writeLine(const char* line, size_t len);

  FILE* file_ = nullptr;
  char name_[zel::kLogNameWidth + 1] = {};
};

}  // namespace logreceive

#endif
