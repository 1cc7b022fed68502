// The application log of a test installation: a real zelAplLog writing
// log/aplLog.txt, and a reader that returns the records written since the
// last look. Records are synchronised with a marker record: the receiver
// writes records in the order it accepts them, so once the marker is in the
// file, every record sent before it is too.
#ifndef ZEL_TESTS_CGICOM_APL_LOG_H
#define ZEL_TESTS_CGICOM_APL_LOG_H

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace zt {

struct LogEntry {
  std::string name;     // component name, trailing blanks removed
  std::string message;  // message text as written
};

class AplLog {
 public:
  // Starts zelAplLog for the installation root of `home`.
  explicit AplLog(const TempHome& home);
  ~AplLog();
  AplLog(const AplLog&) = delete;
  AplLog& operator=(const AplLog&) = delete;

  // False when the receiver did not start.
  bool ok() const { return ok_; }

  // The records that other writers sent since the last call, in file order
  // (the receiver's own lines left out); empty on time-out too, so callers
  // that expect records notice.
  std::vector<LogEntry> take();

  // Messages of take() whose component name is `name`.
  std::vector<std::string> takeMessages(const std::string& name);

 private:
  std::string path_;
  std::unique_ptr<Child> child_;
  size_t lines_ = 0;
  int marks_ = 0;
  bool ok_ = false;
};

}  // namespace zt

#endif
