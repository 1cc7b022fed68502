// The own log file of zelEscort, log/zelEscortLog.txt: lines in the layout of
// a log record body, each appended whole by one write under the log lock.
#ifndef ZEL_SERVERS_ESCORT_ESCORT_LOG_H
#define ZEL_SERVERS_ESCORT_ESCORT_LOG_H

#include <mutex>
#include <string>

#include "plat_fd.h"
#include "zel_logtext_access.h"
#include "zel_logtext_escort.h"

namespace zel::escort {

// The texts every line of the log is written with, by id.
namespace logtext = zel::logtext::escort;
namespace accesstext = zel::logtext::access;

class EscortLog {
 public:
  EscortLog() = default;
  EscortLog(const EscortLog&) = delete;
  EscortLog& operator=(const EscortLog&) = delete;

  // Opens the file for appending; false (errno set) when it cannot be
  // opened. Without a file every line is dropped.
  [[nodiscard]] bool open(const std::string& path);
  [[nodiscard]] bool isOpen() const { return file_.valid(); }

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
  plat::Fd file_;
};

}  // namespace zel::escort

#endif
