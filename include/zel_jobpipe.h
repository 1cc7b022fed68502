// Messages on a job pipe (run/ZELP%03d) between zelExecJob and one
// zelJobSession: plain text without terminator, strictly alternating, one
// wake-up from the dispatcher, then one answer from the worker.
#ifndef ZEL_INCLUDE_ZEL_JOBPIPE_H
#define ZEL_INCLUDE_ZEL_JOBPIPE_H

#include <cstddef>

namespace zel {

// The longest message either side sends or reads.
constexpr size_t kJobPipeMessageMax = 128;
// Wake-up and "free again" answer: the worker index, three digits.
constexpr char kJobPipeIndexFormat[] = "%03d";
// Answer of a worker that has taken a stop order and is ending; compared
// whole and exactly. Any other answer means the worker is free again.
constexpr char kJobPipeStop[] = "STOP";
// Answer of a worker whose database session broke during the call (the
// request was answered NG): it is reconnecting and must not be woken. Once
// its session is back it sends its index once more, unasked: free again.
constexpr char kJobPipeReconnecting[] = "RCON";

}  // namespace zel

#endif
