// The texts procCmd (libzelCgiCom) logs to the application log under the
// name "procCmd", byte for byte. Form: zel_logtext_table.h.
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_CGICOM_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_CGICOM_H

#include "zel_logtext_table.h"

// X(id, text, what failed)
#define ZEL_LOG_TEXTS_CGICOM(X)                                                                                      \
  X(kSendNG, "msgSend() NG",                                                                                         \
    "the request was not sent: longer than a header can announce, or send to zelEscort failed (the peer closed)")    \
  X(kMessageBufferNG, "malloc() NG1", "no memory for the request message; nothing was sent")                         \
  X(kSocketNG, "socket() NG[%d]", "no socket could be made (errno of socket)")                                       \
  X(kServerAccountNG, "server account NG[%ld]",                                                                      \
    "the listener on 127.0.0.1:10012 runs as another account than the installation's (its uid; -1: unknown); "       \
    "taken as nobody listening")                                                                                     \
  X(kHeaderReceiveNG, "msgReceive() NG1", "the answer's header was not read whole (recv failed or the peer closed)") \
  X(kHeaderReceiveLate, "msgReceive() NG1 timeout[%d ms]",                                                           \
    "no whole answer header came within the back-end wait (recv timed out, EAGAIN)")                                 \
  X(kBusy, "busy", "no failure of the call: zelEscort answered BUSY____ (no worker took the request in time)")       \
  X(kReplyBufferNG, "malloc() NG2", "no memory for the reply text the header announces")                             \
  X(kReplyReceiveNG, "msgReceive() NG2", "the reply text was not read whole (recv failed or the peer closed)")       \
  X(kReplyReceiveLate, "msgReceive() NG2 timeout[%d ms]",                                                            \
    "the reply text did not come whole within the back-end wait (recv timed out, EAGAIN)")

namespace zel::logtext::cgicom {

// The nested namespace keeps these ids apart from the other catalogues: kSocketNG and
// kHeaderReceiveNG also exist for zelEscort, with different texts. A late answer keeps the prefix
// of the broken one and adds the wait, so a search for "msgReceive() NG1" finds both, and a wait
// of 30000 reads "msgReceive() NG1 timeout[30000 ms]". NG1 is the header and NG2 the reply text
// for msgReceive(), while for malloc() they are the request message and the reply buffer, so the
// number means something only together with the function name. kServerAccountNG takes a long,
// which lets -1 stand for an unknown owner.
ZEL_LOG_TEXT_CATALOGUE(ZEL_LOG_TEXTS_CGICOM)

}  // namespace zel::logtext::cgicom

#endif
