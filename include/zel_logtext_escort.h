// The texts zelEscort writes to its own log (log/zelEscortLog.txt), byte for
// byte: the names of old that operators know, with what really failed on
// Linux beside each. "main" writes the first group, "ClientIF" (a session)
// the second; the refusal lines and the access-settings lines are
// zel_logtext_access.h. Form: zel_logtext_table.h. The semaphores and
// events are blocks in shared memory (a file under /dev/shm) with a robust
// lock and a futex each.
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_ESCORT_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_ESCORT_H

#include "zel_logtext_table.h"

// X(id, text, what failed)
#define ZEL_LOG_TEXTS_ESCORT(X)                                                                                        \
  /* main: start */                                                                                                    \
  X(kLogFileOpenNG, "zelEscort: %s open NG[%d]\n",                                                                     \
    "written to standard error (the journal): log/zelEscortLog.txt could not be opened for appending (errno)")         \
  X(kSocketNG, "socket() NG[%d]", "the listening socket could not be made (errno of socket)")                          \
  X(kBindNG, "bind() NG[%d]", "127.0.0.1 port 10012 could not be bound (errno; EADDRINUSE: taken)")                    \
  X(kListenNG, "listen() NG[%d]", "listen on the bound socket failed (errno)")                                         \
  X(kLocalSocketNG, "unix socket NG[%d] path[%s]",                                                                     \
    "the Unix socket beside port 10012 could not be set up (errno); clients use the TCP port")                         \
  X(kObjectKeyNG, "object key NG[%d] file[%s]",                                                                        \
    "the run's key of the shared object names could not be made or written (errno of getrandom or the file)")          \
  X(kCreateShmSpaceNG, "zelCreateShmSpace() NG",                                                                       \
    "the queue's shared memory (files under /dev/shm: open O_EXCL, owner lock, ftruncate, mmap) could not be made")    \
  X(kCreateSemaphoreNG, "CreateSemaphore() NG[%d] name[%s]",                                                           \
    "the semaphore's shared-memory block could not be made (errno of open, ftruncate, mmap or the publishing "         \
    "rename; EEXIST: a live zelEscort has it)")                                                                        \
  X(kOpenSemaphoreNG, "OpenSemaphore() NG[%d] name[%s]",                                                               \
    "the semaphore just made could not be opened (errno of open or mmap; EINVAL: not a semaphore block)")              \
  X(kAllocNG, "malloc() NG[%d]",                                                                                       \
    "no memory (ENOMEM): for the sessions' buffers at the start, an arriving message's buffer, or a D_RECORD "         \
    "reply")                                                                                                           \
  X(kCreateEventNG, "CreateEvent() NG[%d] name[%s]",                                                                   \
    "a session event's shared-memory block could not be made or opened (errno of open, ftruncate, mmap, rename)")      \
  X(kDispatcherStartNG, "dispatcher start NG[%d] program[%s]",                                                         \
    "zelExecJob could not be started (errno of fork or exec; ENOENT: no such program)")                                \
  X(kCreateThreadNG, "CreateThread() NG[%d]", "a session thread could not be started (errno of pthread_create)")       \
  /* main: the reception */                                                                                            \
  X(kPollNG, "epoll NG[%d]", "the reception's epoll set could not be made or filled (errno)")                          \
  X(kPollWaitNG, "epoll_wait() NG[%d]", "epoll_wait failed (errno); the reception ends")                               \
  X(kAcceptNG, "accept() NG[%d]", "accept4 on the listener failed (errno); the reception ends")                        \
  X(kSessionsFull, "session full waiting 3 seconds", "every session is busy; arrivals wait (logged once in 3 s)")      \
  X(kBusySendNG, "msgSend() NG busy[%d]", "the busy answer could not be sent (errno of send)")                         \
  X(kBusyNoSession, "busy answer without a session waited[%lld ms]",                                                   \
    "no session became free within the wait; the client got the busy answer")                                          \
  X(kGoneBeforeSession, "client gone: request dropped before a session waited[%lld ms]",                               \
    "the client closed while its request waited for a session")                                                        \
  /* ClientIF: any command */                                                                                          \
  X(kHeaderReceiveNG, "msgReceive() NG1 session[%d]",                                                                  \
    "the 32-byte header was not read whole within the read deadline (recv failed, peer closed or timed out)")          \
  X(kLengthNG, "length NG[%ld] session[%d]", "the header announces a payload that is not 0 to 10176 bytes")            \
  X(kInvalidCommand, "invalid command[%s]", "the command is none of CGI_REQ_, D_STATUS, D_RECORD, FINISH__")           \
  X(kInvalidCommandSendNG, "msgSend() NG8 session[%d]", "the NG_ERR__ answer to an unknown command could not be sent") \
  /* ClientIF: D_STATUS */                                                                                             \
  X(kStatusReceiveNG, "msgReceive() NG2 session[%d]", "the D_STATUS payload was not read whole within the deadline")   \
  X(kReadStatusNG, "zelShmReadStatus() NG session[%d]", "the queue's status area could not be read (no area)")         \
  X(kStatusErrorSendNG, "msgSend() NG1 session[%d]", "the NG_ERR__ answer to D_STATUS could not be sent")              \
  X(kStatusSendNG, "msgSend() NG2 session[%d]", "the status answer could not be sent (send failed)")                   \
  /* ClientIF: D_RECORD */                                                                                             \
  X(kRecordReceiveNG, "msgReceive() NG3 session[%d]", "the D_RECORD payload was not read whole within the deadline")   \
  X(kRecordReadNG, "zelShmRecordGet() NG1 session[%d]", "the slot could not be read (no such slot or no area)")        \
  X(kRecordErrorSendNG, "msgSend() NG3 session[%d]", "the NG_ERR__ answer to D_RECORD could not be sent")              \
  X(kRecordSendNG, "msgSend NG4 session[%d]", "the slot's answer could not be sent (send failed)")                     \
  /* ClientIF: FINISH__ */                                                                                             \
  X(kMultiControlNG, "zelShmMultiControl() NG session[%d]", "the stop order could not be queued for the workers")      \
  /* ClientIF: CGI_REQ_ */                                                                                             \
  X(kRequestReceiveNG, "msgReceive() NG4 session[%d]", "the request text was not read whole within the deadline")      \
  X(kAddLockNG, "WaitForSingleObject() NG1[%d]",                                                                       \
    "zelShmSem was not had to add the request (ETIMEDOUT: not within the lock wait, its holder died; or the "          \
    "errno of the robust lock or futex)")                                                                              \
  X(kStaleReplyRemoved, "stale reply removed session[%d] slot[%d]",                                                    \
    "a reply left from an earlier request of this session was thrown away")                                            \
  X(kRecordAddNG, "zelShmRecordAdd() NG session[%d]", "the request could not be queued (no free slot)")                \
  X(kQueueErrorSendNG, "msgSend() NG5 session[%d]",                                                                    \
    "the NG_ERR__ answer could not be sent after the request failed to be queued")                                     \
  X(kJobReleaseNG, "job semaphore release NG[%d] session[%d]",                                                         \
    "zelJobSem could not be counted up (EOVERFLOW: at its maximum; the request is taken later)")                       \
  X(kSessionWaitNG, "WaitForSingleObject() NG3[%d] session[%d]",                                                       \
    "the wait on the session's event failed (errno of the robust lock or futex; EBADF: no event)")                     \
  X(kFetchLockNG, "WaitForSingleObject() NG2[%d]",                                                                     \
    "zelShmSem was not had to fetch the reply (ETIMEDOUT: not within the lock wait, its holder died)")                 \
  X(kWithdrawLockNG, "WaitForSingleObject() NG4[%d]",                                                                  \
    "zelShmSem was not had to take back a waiting request (ETIMEDOUT: its holder died)")                               \
  X(kCancelLockNG, "WaitForSingleObject() NG5[%d]",                                                                    \
    "zelShmSem was not had to mark the held call for cancelling (ETIMEDOUT: its holder died)")                         \
  X(kWithdrawNG, "zelShmRecordGet() NG3 session[%d]", "the waiting request could not be taken back (its code)")        \
  X(kRequestTakenBack, "client gone: request taken back session[%d]",                                                  \
    "the client closed before a worker took its request; it left the queue")                                           \
  X(kCancelNG, "cancel NG[%d] session[%d] pid[%d]",                                                                    \
    "the worker holding the call could not be told to cancel (errno of kill SIGUSR1)")                                 \
  X(kCallCancelled, "client gone: call cancelled session[%d] pid[%d]",                                                 \
    "the client closed while a worker ran its call; the worker was told to cancel it")                                 \
  X(kBusyAnswer, "busy answer session[%d] waited[%lld ms]",                                                            \
    "no worker took the request within the queue wait; it left the queue and the client got the busy answer")          \
  X(kBusyAnswerSendNG, "msgSend() NG9 session[%d]", "the busy answer could not be sent (send failed)")                 \
  X(kFetchNG, "zelShmRecordGet() NG2 session[%d]", "the reply could not be fetched (its code)")                        \
  X(kReplyDiscarded, "client gone: reply discarded session[%d]", "the client closed; its reply was thrown away")       \
  X(kWaitErrorSendNG, "msgSend() NG7 session[%d]",                                                                     \
    "the NG_ERR__ answer could not be sent after the wait for the reply failed")                                       \
  X(kReplyLengthNG, "Length NG! session[%d] shmDLen[%d] strlen(shmDRec)[%d]",                                          \
    "the reply's text is shorter than its slot says (a zero byte inside); the slot's length is sent")                  \
  X(kReplySendNG, "msgSend() NG6 session[%d]", "the reply could not be sent (send failed: the client left)")

namespace zel::logtext::escort {

// The number after NG tells apart the places where one function fails, so it must be read with the
// function name: WaitForSingleObject() NG1 is the lock for adding a request, NG2 for fetching the
// reply, NG4 for taking a request back, NG5 for cancelling, while NG3 is the wait on the session's
// event. Waited times are %lld and need a long long argument: session 4 after 3000 gives "busy
// answer session[4] waited[3000 ms]". Only kLogFileOpenNG ends in a line feed, because it goes
// straight to standard error when there is no log file to write to. Neighbouring literals in a row
// join into one argument.
ZEL_LOG_TEXT_CATALOGUE(ZEL_LOG_TEXTS_ESCORT)

}  // namespace zel::logtext::escort

#endif
