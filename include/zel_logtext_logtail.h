// The texts logTail writes to standard error about itself (between the
// bytes of the file it follows), byte for byte. Form: zel_logtext_table.h.
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_LOGTAIL_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_LOGTAIL_H

#include "zel_logtext_table.h"

// X(id, text, what failed)
#define ZEL_LOG_TEXTS_LOGTAIL(X)                                                                              \
  X(kParameterNG, "parameter error!\nparameter 1.FileName\n", "not exactly one argument (the file name)")     \
  X(kBufferNG, "malloc() NG[%d]\n", "no memory for the read buffer (errno)")                                  \
  X(kOpenNG, "CreateFile() NG[%d] file name[%s]", "open of the file failed (errno of open; 2: no such file)") \
  X(kReadNG, "ReadFile() NG[%d]", "read of the file failed (errno of read)")                                  \
  X(kTooLarge, "file size over 0x8FFFFFFE NG", "more than 0x8FFFFFFE bytes were read in all; logTail stops")

namespace zel::logtext::logtail {

ZEL_LOG_TEXT_CATALOGUE(ZEL_LOG_TEXTS_LOGTAIL)

}  // namespace zel::logtext::logtail

#endif
