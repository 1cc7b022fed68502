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

// One record at a time, strictly in accept order.
constexpr int kListenBacklog = 1;

}  // namespace logreceive

#endif
