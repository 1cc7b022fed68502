// The dispatcher's own answers on the queue, for requests no worker will
// answer: the one a dead worker held, and the next waiting one while no
// worker can serve. Each is answered "NG" (never run again: a procedure may
// have done its work) under zelShmSem, and its session event is set.
//
// zelShmSem and the queue areas are opened on first use: the dispatcher
// needs them only when something went wrong.
#ifndef ZEL_SERVERS_EXECJOB_QUEUE_ANSWER_H
#define ZEL_SERVERS_EXECJOB_QUEUE_ANSWER_H

#include <cstdint>

#include "zel_workerjobs.h"

namespace zel::execjob {

// The job reply text of such an answer: "NG" with an empty error text.
constexpr char kNoWorkerReply[] = "00002NG";

// Answers the request that `note` says its (ended) worker held, if the
// queue still shows it running for that session, and clears the note.
// True when a reply was added.
[[nodiscard]] bool answerHeldRequest(zel::WorkerJob* note, int index);

enum class TakeResult { kAnswered, kStopOrder, kNothing, kFailed };

// Takes the oldest waiting request (or the stop order) and answers it NG.
[[nodiscard]] TakeResult answerNextWaiting();

}  // namespace zel::execjob

#endif
