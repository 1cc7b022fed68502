// The own log file of zelEscort, log/zelEscortLog.txt: lines in the layout of
// a log record body, written under the log lock and flushed one by one.
#ifndef ESCORT_LOG_H
#define ESCORT_LOG_H

#include <cstdio>
#include <mutex>
#include <string>

namespace escort {

class EscortLog {
 public:
  EscortLog() = default;
  ~EscortLog();
  EscortLog(const EscortLog&) = delete;
  EscortLog& operator=(const EscortLog&) = delete;

  // Opens the file for appending; false (errno set) when it cannot be
  // opened. Without a file every line is dropped.
  bool open(const std::string& path);
  bool isOpen() const { return file_ != nullptr; }

  // One line "stamp:name:message\n". Dropped when name and message together
  // exceed kLogLineTextMax characters.
  void write(const char* name, const char* message);
  // printf-style message.
  void writef(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Takes the log lock for good: the process is about to end, and no thread
  // may write into a file that exit() closes.
  void freezeForExit();

 private:
  std::mutex lock_;
  FILE* file_ = nullptr;
};

}  // namespace escort

#endif
