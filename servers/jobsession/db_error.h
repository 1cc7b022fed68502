// A database error text as the ocidb_ calls leave it, and as a log line
// carries it: the database's message may hold line breaks (it often ends
// in one), a log line must not.
#ifndef ZEL_SERVERS_JOBSESSION_DB_ERROR_H
#define ZEL_SERVERS_JOBSESSION_DB_ERROR_H

#include <array>

#include "zel_ocicom.h"

namespace zel::jobsession {

class DbError {
 public:
  // The buffer an ocidb_ call writes its error text into.
  char* buffer() { return text_.data(); }
  // The text with every line break made a space, for a log line.
  const char* forLog();

 private:
  std::array<char, zel::kOciErrorBufSize> text_{};
};

}  // namespace zel::jobsession

#endif
