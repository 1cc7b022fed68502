// Limits of the service host and the administration tools.
#ifndef ZEL_INCLUDE_ZEL_ADMIN_H
#define ZEL_INCLUDE_ZEL_ADMIN_H

#include <cstddef>
#include <cstdint>

namespace zel {

// logTail: one read of at most this many bytes every poll interval.
constexpr size_t kTailChunk = 10240;
constexpr int kTailPollMs = 100;
// Bytes followed before the tool gives up (the limit of its 32-bit count).
constexpr uint64_t kTailTotalMax = 0x8FFFFFFEu;

// zelServer: pause between the stop messages, and the idle step.
constexpr int kServiceStopPauseMs = 1000;
constexpr int kServiceIdleStepMs = 30000;

}  // namespace zel

#endif
