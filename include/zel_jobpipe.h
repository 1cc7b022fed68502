// Messages on a job pipe (run/ZELP%03d) from one zelJobSession to
// zelExecJob: plain text without terminator, sent when the worker's state
// changes (the worker takes its requests from zelJobSem itself; the
// dispatcher writes nothing, and its end ends the worker).
#ifndef ZEL_INCLUDE_ZEL_JOBPIPE_H
#define ZEL_INCLUDE_ZEL_JOBPIPE_H

#include <cstddef>

namespace zel {

// The longest message either side sends or reads.
constexpr size_t kJobPipeMessageMax = 128;
// "Free again" (after a reconnection): the worker index, three digits.
constexpr char kJobPipeIndexFormat[] = "%03d";
// Answer of a worker that has taken a stop order and is ending; compared
// whole and exactly. Any other answer means the worker is free again.
constexpr char kJobPipeStop[] = "STOP";
// Answer of a worker whose database session broke during the call (the
// request was answered NG): it is reconnecting and takes no count. Once
// its session is back it sends its index: free again.
constexpr char kJobPipeReconnecting[] = "RCON";

}  // namespace zel

#endif
