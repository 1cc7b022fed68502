// The texts the log receivers (zelLogReceive, zelAplLog) write as their own
// lines into their log file, byte for byte; the refusal and access-settings
// lines are zel_logtext_access.h. Form: zel_logtext_table.h. A dropped
// record is never written, not even in part.
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_LOGRECEIVE_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_LOGRECEIVE_H

#include "zel_logtext_table.h"

// X(id, text, what failed)
#define ZEL_LOG_TEXTS_LOGRECEIVE(X)                                                                                  \
  X(kPollNG, "epoll NG[%d]",                                                                                         \
    "the event loop could not be set up: epoll_create1, O_NONBLOCK on the listener or epoll_ctl ADD (errno)")        \
  X(kPollWaitNG, "epoll_wait() NG[%d]", "epoll_wait failed (errno); the receiver stops")                             \
  X(kReopenNG, "reopen NG[%d]", "after SIGHUP the log file could not be opened again; the old one is kept (errno)")  \
  X(kAcceptNG, "accept() NG[%d]", "accept4 on the listener failed (errno); the receiver stops")                      \
  X(kRecordBufferNG, "malloc() NG", "no memory for a connection's record buffer; that record is lost")               \
  X(kPollAddNG, "epoll_ctl() NG[%d]", "a connection could not be added to the poll set (errno); its record is lost") \
  X(kLengthReceiveNG, "msgReceive() NG1", "the writer closed or recv failed before the five length digits were in")  \
  X(kBodyReceiveNG, "msgReceive() NG2",                                                                              \
    "the writer closed or recv failed within the body, or the length digits are no record's")                        \
  X(kLengthReceiveLate, "msgReceive() NG1 deadline[%d]",                                                             \
    "the length digits did not come within the read deadline (ms)")                                                  \
  X(kBodyReceiveLate, "msgReceive() NG2 deadline[%d]", "the whole body did not come within the read deadline (ms)")  \
  X(kSocketNG, "socket() NG[%d]", "the listening socket could not be made (errno of socket)")                        \
  X(kBindNG, "bind() NG[%d]", "127.0.0.1 on the receiver's port could not be bound (errno; EADDRINUSE: taken)")      \
  X(kListenNG, "listen() NG[%d]", "listen on the bound socket failed (errno)")                                       \
  X(kLocalSocketNG, "unix socket NG[%d] path[%s]",                                                                   \
    "the Unix socket beside the port could not be set up (errno); writers use the TCP port")                         \
  X(kRecordsLost, "records lost[%lu] account[%u]",                                                                   \
    "a kept writer could not send that many records within its bound (slow or stopped receiver); not in the file")   \
  X(kLostFileNG, "lost count file NG[%d] path[%s]", "the count of lost records for zelStatus could not be replaced")

namespace zel::logtext::logreceive {

// The text in a kAll entry is the literal written out again, not a pointer to the constant of that
// id, so the two must be compared by content and not by address. The third column reaches only
// kAll. A row takes one int or no value, and none takes a string, so these texts cannot quote what
// a writer sent. NG1 marks the five length digits and NG2 the body; a body that misses a deadline
// of 3000 ms gives "msgReceive() NG2 deadline[3000]", which also contains the whole text of
// kBodyReceiveNG.
ZEL_LOG_TEXT_CATALOGUE(ZEL_LOG_TEXTS_LOGRECEIVE)

}  // namespace zel::logtext::logreceive

#endif
