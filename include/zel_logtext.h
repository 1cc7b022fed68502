// The texts the dispatcher (zelExecJob), its workers (zelJobSession), the
// gateway (zelCgiScript) and the service host (zelServer) write to the logs,
// byte for byte: one row each with its id, the text (a printf format where
// it carries values) and what really failed. Programs log by id, tests look
// for the text by id. Every line about one worker carries its index as
// "pIdx[N]". The start and stop lines of every program are
// zel::kLogStartText and kLogStopText (zel_logrecord.h). The other
// components have a catalogue each, zel_logtext_<component>.h, of the same
// form (zel_logtext_table.h).
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_H

#include "zel_logtext_table.h"

// X(id, text, what failed)
#define ZEL_LOG_TEXTS(X)                                                                                          \
  /* zelExecJob */                                                                                                \
  X(kConnectionFileNG, "getConInf() NG", "conf/coninf.dat could not be read or is not whole")                     \
  X(kConnectionCountNG, "Connection NG[%s]", "the connection count of the connection file is not 1 to 10")        \
  X(kSemaphoreOpenNG, "semaphore open NG[%d] name[%s]",                                                           \
    "a named semaphore of zelEscort could not be opened (errno; ENOENT: zelEscort does not run)")                 \
  X(kJobSemWaitNG, "job semaphore wait NG[%d]", "the wait on zelJobSem failed (errno)")                           \
  X(kQueueLockWaitNG, "queue lock wait NG[%d]", "zelShmSem was not had within 10 s: its holder died")             \
  X(kWorkerNotesCreateNG, "worker notes NG[%d] name[%s]",                                                         \
    "the shared memory of the held-request notes could not be created (errno)")                                   \
  X(kWakeWriteNG, "wake-up write NG[%d] pIdx[%d]",                                                                \
    "the wake-up could not be written to the worker's job pipe (errno; EPIPE: the worker has ended)")             \
  X(kAnswerReadNG, "answer read NG[%d] pIdx[%d]",                                                                 \
    "the worker's answer could not be read (errno; EPIPE: end of file, the worker has ended)")                    \
  X(kPipeListenNG, "job pipe listen NG[%d] pIdx[%d]", "the job pipe's socket could not be made (errno)")          \
  X(kPipeAcceptNG, "job pipe accept NG[%d] pIdx[%d]",                                                             \
    "the started worker did not connect to its job pipe (errno; EPIPE: it ended first)")                          \
  X(kWorkerStartNG, "worker start NG[%d] pIdx[%d]", "the worker program could not be started (errno)")            \
  X(kWorkerEndedWaitNG, "zelJobSession ended pIdx[%d] pid[%d] wait NG[%d]",                                       \
    "the ended worker could not be reaped (errno)")                                                               \
  X(kWorkerEndedSignal, "zelJobSession ended pIdx[%d] pid[%d] signal[%d]", "a signal ended the worker")           \
  X(kWorkerEndedExit, "zelJobSession ended pIdx[%d] pid[%d] exit[%d]", "the worker exited")                       \
  X(kWorkerRestart, "zelJobSession restart pIdx[%d] after[%d]ms", "the worker is started again after this")       \
  X(kWorkerRestarted, "zelJobSession restarted pIdx[%d] pid[%d]", "the worker runs again")                        \
  X(kStatusFileNG, "status file NG[%d] path[%s]", "run/zelExecJob.status could not be replaced (errno)")          \
  X(kSessionEventNG, "session event NG[%d] session[%d]",                                                          \
    "the session's event could not be opened or set (errno; EINVAL: no such session)")                            \
  X(kReplyAddNG, "queue reply add NG", "the reply could not be added to the queue (no free slot)")                \
  X(kOrphanAnswered, "request of an ended worker answered NG pIdx[%d] session[%d]",                               \
    "a worker ended holding a request; it is answered NG")                                                        \
  X(kNoWorkerRecordGetNG, "zelShmRecordGet() NG2[%d]", "the waiting request could not be taken (its code)")       \
  X(kNoWorkerAnswered, "no worker serves: request answered NG session[%d]",                                       \
    "every worker is down or reconnecting; the request is answered NG")                                           \
  /* zelJobSession */                                                                                             \
  X(kWorkerIndexNG, "worker index NG[%.32s]", "the worker was started without an index 0 to 9")                   \
  X(kCsvKeyNG, "csv key NG[%d] pIdx[%d]", "the CSV key could not be made or registered (errno)")                  \
  X(kCsvReceiverNG, "csv receiver NG[%s] pIdx[%d]", "the session settings of the CSV receiver were refused")      \
  X(kCancelWatchNG, "cancel watch NG[%d] pIdx[%d]", "the descriptor for cancel orders could not be made (errno)") \
  X(kCallCancelled, "call cancelled: client gone pIdx[%d] session[%d]",                                           \
    "the client of the running call left; the call was cancelled in the database")                                \
  X(kCsvOwnerNG, "csv owner NG[%s] pIdx[%d]", "the session setting of the receivers' account was refused")        \
  X(kPipeConnectNG, "job pipe connect NG[%d] pIdx[%d]",                                                           \
    "the worker could not connect to its job pipe (errno; ENOENT: no dispatcher)")                                \
  X(kWorkerNotesOpenNG, "worker notes NG[%d] name[%s] pIdx[%d]",                                                  \
    "the dispatcher's notes could not be opened; the worker serves without them (errno)")                         \
  X(kWorkerSemaphoreOpenNG, "semaphore open NG[%d] name[%s] pIdx[%d]", "zelShmSem could not be opened (errno)")   \
  X(kWakeReadNG, "wake-up read NG[%d] pIdx[%d]", "the wake-up could not be read (errno)")                         \
  X(kAnswerWriteNG, "answer write NG[%d] pIdx[%d]", "the answer could not be written (errno)")                    \
  X(kReconnectOK, "ocidb_reconnect() OK pIdx[%d]", "the database session is back")                                \
  X(kReconnectNG, "ocidb_reconnect() NG[%s] pIdx[%d]", "the database session is not back yet (its text)")         \
  X(kRequestLockWaitNG, "queue lock wait NG[%d] request pIdx[%d]",                                                \
    "zelShmSem was not had within 10 s to take a request: its holder died (ETIMEDOUT)")                           \
  X(kReplyLockWaitNG, "queue lock wait NG[%d] reply pIdx[%d]",                                                    \
    "zelShmSem was not had within 10 s to add a reply: its holder died (ETIMEDOUT)")                              \
  X(kNoRecord, "zelShmRecordGet() NG1[no record] pIdx[%d]", "woken, the worker found no request waiting")         \
  X(kRecordGetNG, "zelShmRecordGet() NG2[%d] pIdx[%d]", "the request could not be taken (its code)")              \
  X(kWorkerReplyAddNG, "queue reply add NG pIdx[%d]", "the reply could not be added to the queue")                \
  X(kWorkerSessionEventNG, "session event NG[%d] session[%d] pIdx[%d]",                                           \
    "the session's event could not be opened or set (errno; EINVAL: no such session)")                            \
  X(kLogonNG, "ocidb_begin() NG[%s][%d] pIdx[%d]", "the first logon failed (the database's text, errno)")         \
  /* zelCgiScript (application log); the split's lines go under "dispatchReq" */                                  \
  X(kTableOpenNG, "fopen NG", "zelCgiConf.txt could not be opened")                                               \
  X(kTableTooManyRows, "over MAX_NUM_FUNC NG", "zelCgiConf.txt has more rows than the table holds")               \
  X(kTableCutNG, "cutString NG", "a row of zelCgiConf.txt has a field too long")                                  \
  X(kQueryTooLong, "over MAX_FORM_DATA_SIZE NG1", "the query string is longer than the form data limit")          \
  X(kFormTooLong, "over MAX_FORM_DATA_SIZE NG2", "query string and body are longer than the limit")               \
  X(kAllocItemsNG, "malloc() NG1", "no memory for the form items; the error code follows in brackets")            \
  X(kAllocRawNG, "malloc() NG2", "no memory for a raw item; the error code follows in brackets")                  \
  X(kAllocDecodedNG, "malloc() NG3", "no memory for a decoded item; the error code follows in brackets")          \
  X(kItemCutNG, "cutString() NG1", "a raw form item is too long")                                                 \
  X(kItemDecodeNG, "convData() NG", "a form item has a bad %-escape")                                             \
  X(kItemNameCutNG, "cutString() NG2", "a form item's name is too long")                                          \
  X(kItemValueCutNG, "cutString() NG3", "a form item's value is too long")                                        \
  X(kItemNotShiftJis, "Shift_JIS NG item[%d] name[%s]",                                                           \
    "a form item (place; name, or - if not plain) is no Shift_JIS text: refusal page sent")                       \
  X(kFormDataNG, "form data NG", "the function table is empty or the form has no nextcgi")                        \
  X(kNoFunctionRow, "nextcgi not in function table NG", "the form's nextcgi names no row of zelCgiConf.txt")      \
  X(kLibraryLoadNG, "library load NG[%d]",                                                                        \
    "the application library could not be loaded (errno; ENOENT: no file, ELIBBAD: not a library)")               \
  X(kLibraryLoadDetail, "library load detail[%s]", "the loader's own message (dlerror)")                          \
  X(kFunctionMissing, "function not in library NG funcName[%s]", "the library has no such function")              \
  X(kAppFunctionNG, "funcCgi NG[%d]", "the application function failed for good (its errno) after retries")       \
  X(kRequestProcessAbandoned, "request process ended: web server gave the request up",                            \
    "lighttpd gave the FastCGI request up; its request process was ended")                                        \
  X(kRequestBodyCut, "request not run: web server gave the request up before its body ended",                     \
    "lighttpd aborted the FastCGI request or closed its connection before the body was whole")                    \
  X(kAppFunctionBusy, "funcCgi busy", "no worker took the request in time; the busy page was sent")               \
  X(kRequestProcessEnded, "request process ended[%d]", "the FastCGI request process called exit (its status)")    \
  X(kRequestProcessSignal, "request process NG signal[%d]", "a signal ended the FastCGI request process")         \
  X(kRequestProcessStartNG, "request process NG start", "no FastCGI request process could be forked")             \
  X(kBrowserGone, "request ended: the browser left", "the browser closed its connection before its page came")    \
  X(kRequestSlotsFull, "request not run: every request process busy",                                             \
    "the FastCGI process ran its most requests at once; the busy page was sent")                                  \
  /* zelServer */                                                                                                 \
  X(kChildStartNG, "startProcess() NG[%d] program[%s]", "a server program could not be started (errno)")          \
  X(kReopenSignalNG, "kill() NG[%d] program[%s] pid[%d]", "SIGHUP could not be sent to a log receiver")           \
  X(kPidFileNG, "replaceFileWhole() NG[%d] file[%s]", "run/zelServer.pid could not be written (errno)")           \
  X(kPaused, "サービスを一時停止しました。(SIGUSR1)", "the service was paused")                                   \
  X(kContinued, "サービスを再開しました。(SIGUSR2)", "the service goes on")                                       \
  X(kReload, "SIGHUP: ログファイルを開き直します。", "the log receivers reopen their files")                        \
  X(kChildEnded, "%s(pid %d)は既に終了しています。", "a server program had ended before its stop message")           \
  X(kChildKilled, "%s(pid %d)が終了しないため強制終了しました。(SIGKILL)",                                          \
    "a program of the installation was still running after the stop sequence")

namespace zel::logtext {

// Expands the rows above into this namespace, so all four programs share one set of ids and the
// same failure seen by two of them needs two: kSessionEventNG for the dispatcher,
// kWorkerSessionEventNG for a worker, whose text adds pIdx. Conversions fix the argument order and
// types a caller must pass; a mismatch is undefined behaviour in printf. kWorkerRestart with 3 and
// 500 gives "zelJobSession restart pIdx[3] after[500]ms", and %.32s in kWorkerIndexNG prints at
// most 32 bytes of a bad argument. The list is one spliced macro line: group headings must be
// block comments, since a // would swallow every row after it.
ZEL_LOG_TEXT_CATALOGUE(ZEL_LOG_TEXTS)

}  // namespace zel::logtext

#endif
