// What sets the two log receivers apart: port, file and own component name.
#ifndef ZEL_RECEIVER_CONFIG_H
#define ZEL_RECEIVER_CONFIG_H

#include "zel_limits.h"
#include "zel_logrecord.h"

namespace logreceive {

#ifdef ZEL_APPLICATION_LOG
constexpr uint16_t kPort = zel::kPortAplLog;
constexpr const char* kFile = zel::kAplLogFile;
constexpr const char* kName = zel::kAplLogName;
#else
constexpr uint16_t kPort = zel::kPortSystemLog;
constexpr const char* kFile = zel::kSystemLogFile;
constexpr const char* kName = zel::kSystemLogName;
#endif

// Records are served one at a time, in accept order, whatever the backlog.
// Linux does not refuse a connect when the listen queue is full: it drops the
// handshake, so the writer stalls for a second or more, and a writer whose
// connect completed on its side sends, closes and reports success for a
// record that may never be accepted. A queue that holds every writer of a
// burst keeps the record loss and the stalls away.
constexpr int kListenBacklog = 128;

}  // namespace logreceive

#endif
