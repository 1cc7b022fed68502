// The texts sockComSend (libzelSockCom, libzelSockApl) logs under the name
// "sockComSend", byte for byte. Form: zel_logtext_table.h.
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_SOCKCOM_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_SOCKCOM_H

#include "zel_logtext_table.h"

// X(id, text, what failed)
#define ZEL_LOG_TEXTS_SOCKCOM(X)                                                                                   \
  X(kTextBufferNG, "malloc() NG1", "no memory for the buffer the log texts are formatted in; nothing was sent")    \
  X(kLengthNG, "length check NG", "the payload length is below 0 or above 10176; nothing was sent")                \
  X(kConnectNG, "connect() NG[%d] portNo[%d] retry[%d]",                                                           \
    "one connect attempt to 127.0.0.1:port failed or took longer than its bound (errno; ECONNREFUSED: no server)") \
  X(kSocketNG, "socket() NG[%d]", "no socket could be made (errno of socket)")                                     \
  X(kSendBufferNG, "malloc() NG2[%d]", "no memory for the send buffer (ENOMEM); nothing was sent")                 \
  X(kSendNG, "msgSend() NG1", "header and payload could not be sent whole (send failed: the server closed)")

namespace zel::logtext::sockcom {

// kTextBufferNG holds no conversion, so it can be logged as it stands when the very buffer for
// formatting is missing; kSendBufferNG comes later and carries its errno. The three values of
// kConnectNG are all ints, so the compiler cannot notice a swapped pair: the order is errno, port,
// retry, as in "connect() NG[111] portNo[10012] retry[1]".
ZEL_LOG_TEXT_CATALOGUE(ZEL_LOG_TEXTS_SOCKCOM)

}  // namespace zel::logtext::sockcom

#endif
