// Limits of zelEscort that no other component shares.
#ifndef ZEL_SERVERS_ESCORT_ESCORT_CONFIG_H
#define ZEL_SERVERS_ESCORT_ESCORT_CONFIG_H

#include <cstddef>

#include "zel_logrecord.h"
#include "zel_limits.h"
#include "zel_objects.h"
#include "zel_shm.h"

namespace zel::escort {

// A log line whose name and message together are longer than this is
// dropped without notice.
constexpr size_t kLogLineTextMax = 192;

// The longest payload a session accepts: the longest text the queue takes.
// A longer announced length is refused before anything is read, so no
// buffer is ever written beyond its end.
constexpr long kPayloadMax = static_cast<long>(zel::kQueueTextMax);
static_assert(zel::kQueueTextMax + 1 <= zel::kMessageBufSize, "payload and terminator fit the buffer");
static_assert(zel::kHeaderSize + zel::kQueueTextMax <= zel::kMessageBufSize, "a reply fits the buffer");

// Bounded waits, only where a wait without limit could hang for ever
// (a client's message itself must be in within the read deadline,
// ZEL_READ_DEADLINE_MS, before a session is taken):
// - zelShmSem is held only around one queue operation; a holder that died
//   inside it would freeze every session, which then answers "NG_ERR__"
//   after ZEL_LOCK_WAIT_MS (zelEscort's environment; bounds below);
constexpr int kLockWaitDefaultMs = 30000;
constexpr int kLockWaitMinMs = 100;
constexpr int kLockWaitMaxMs = 600000;
constexpr char kLockWaitSetting[] = "ZEL_LOCK_WAIT_MS";
// - at the stop the areas must outlive the take of the stop order by a
//   worker; without a dispatcher nobody takes it, so the server waits at
//   most this long before it ends.
constexpr int kStopHandOverWaitMs = 5000;
constexpr int kStopHandOverPollMs = 10;

// All sessions busy: the client waits in the reception until a session is
// freed (woken at once); the line is written at most once per this period.
constexpr int kSessionFullPauseMs = 3000;

// Overload: a job request that no worker has taken this long after its
// connection was accepted is answered "BUSY____": taken back out of the
// queue, or never queued while it still waits for a session. The setting
// ZEL_QUEUE_WAIT_MS (zelEscort's environment) within the bounds below; a
// request a worker has taken is waited for without limit.
constexpr int kQueueWaitDefaultMs = 10000;
constexpr int kQueueWaitMinMs = 100;
constexpr int kQueueWaitMaxMs = 3600000;
constexpr char kQueueWaitSetting[] = "ZEL_QUEUE_WAIT_MS";

// Kept connections (a request that asks with zel::kReservedKeep): at most
// ZEL_KEEP_MAX of them at a time (within the bounds below). A kept
// connection keeps its session, which counts as one of the job requests'
// entries, so the entries of status and stop stay free; the bound leaves
// one-shot job requests at least zel::kJobSessionMax - kKeepMaxMax entries.
// A client over it is served as a one-shot client (its reply does not say
// "kept") and its connection closed after the reply.
constexpr int kKeepMaxDefault = 64;
constexpr int kKeepMaxMin = 0;
constexpr int kKeepMaxMax = zel::kJobSessionMax - 16;
constexpr char kKeepMaxSetting[] = "ZEL_KEEP_MAX";
// A kept connection idle this long (ZEL_KEEP_IDLE_MS) is ended with
// zel::kCmdKeepEnd; the client connects again for its next request.
constexpr int kKeepIdleDefaultMs = 60000;
constexpr int kKeepIdleMinMs = 100;
constexpr int kKeepIdleMaxMs = 3600000;
constexpr char kKeepIdleSetting[] = "ZEL_KEEP_IDLE_MS";
// After the idle end, what the client may still have sent is read and
// dropped this long, so the close is no reset that could cost the client
// the end notice.
constexpr int kKeepEndLingerMs = 200;

// Component names in the own log.
constexpr char kNameMain[] = "main";
constexpr char kNameSession[] = "ClientIF";

constexpr char kLogFileRel[] = "log/zelEscortLog.txt";
constexpr char kDispatcherRel[] = "svrbin/zelExecJob";
constexpr char kEscortArgument[] = "ESCORT";

constexpr const char* kStartLine = zel::kLogStartText;
constexpr const char* kStopLine = zel::kLogStopText;

}  // namespace zel::escort

#endif
