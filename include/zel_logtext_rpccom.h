// The texts the CSV bridge of the database server (zelRpcCom, sendCsvData)
// writes to the application log under the name "sendCsvData", byte for
// byte. Form: zel_logtext_table.h. The module is built for Shift_JIS, so
// its Japanese texts are Shift_JIS there.
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_RPCCOM_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_RPCCOM_H

#include "zel_logtext_table.h"

// X(id, text, what failed)
#define ZEL_LOG_TEXTS_RPCCOM(X)                                                                                       \
  X(kLengthNG, "length check NG[%zu]", "a path or line is longer than 10208 bytes (its length); nothing was sent")    \
  X(kOpenUnanswered, "openCsvFile() NG[%d]",                                                                          \
    "zelGetCsvFile did not answer the OPENCSV_ (errno of recv; ETIMEDOUT: not within the read deadline)")             \
  X(kOpenRefused, "openCsvFile() NG", "zelGetCsvFile answered NG_ERR__: the file could not be opened there")          \
  X(kCloseUnanswered, "closeCsvFile() NG[%d]",                                                                        \
    "zelGetCsvFile did not answer the CLOSECSV (errno of recv; ETIMEDOUT: not within the read deadline)")             \
  X(kCloseRefused, "closeCsvFile() NG",                                                                               \
    "zelGetCsvFile answered NG_ERR__: a line was not written or the close failed there")                              \
  X(kFileClosed, "%s: current file closed",                                                                           \
    "a file was left without CLOSECSV (the reason: OPENCSV_ without CLOSECSV, transaction abort, session end); "      \
    "it was closed")                                                                                                  \
  X(kReceiverOwnerNG, "receiver owner NG uid[%ld] owner[%s]",                                                         \
    "the local receiver does not run as the account the session names (its uid; -1: unknown); nothing was sent")      \
  X(kTlsCaUnset, "TLS CA NG receiver[%.*s]",                                                                          \
    "the receiver is on another host and zel.csv_tls_ca (the database server's configuration) names no CA file; "    \
    "nothing was sent")                                                                                               \
  X(kTlsCaNG, "TLS CA NG[%s]", "the CA file of zel.csv_tls_ca could not be loaded (file, reason); nothing was sent")    \
  X(kTlsHandshakeNG, "TLS handshake NG[%s] receiver[%.*s]",                                                           \
    "the receiver on another host was not verified (its certificate is not from the CA or names another address) "   \
    "or the TLS handshake failed (the reason); nothing was sent")                                                     \
  X(kConnectNG, "connect() NG[%d] retry[%d]", "one connect attempt to the receiver failed (errno; 111: no receiver)") \
  X(kReceiverNG, "receiver NG[%.*s]", "the session's receiver setting is no \"address:port\"")                        \
  X(kSocketNG, "socket() NG[%d]", "no socket could be made (errno of socket)")                                        \
  X(kOpenSendNG, "msgSend() NG1", "the OPENCSV_ could not be sent (send failed: the receiver closed)")                \
  X(kPutSendNG, "msgSend() NG2",                                                                                      \
    "a PUTCSV__ found no open connection, or a batch of lines (also the last, before CLOSECSV) could not be sent")    \
  X(kCloseSendNG, "msgSend() NG3", "a CLOSECSV found no open connection, or it could not be sent (send failed)")      \
  X(kUnknownCommand, "コマンド NG[%.*s]",                                                                             \
    "the command is none of OPENCSV_, PUTCSV__, CLOSECSV; the connection is dropped")                                 \
  X(kUnknownCommandLength, "コマンド長 NG[%zu]",                                                                      \
    "an unknown command too long to quote (its length); the connection is dropped")

namespace zel::logtext::rpccom {

// The bracket tells an unanswered command from a refused one: "openCsvFile() NG[110]" carries the
// errno of a timeout on Linux, while the bare "openCsvFile() NG" means NG_ERR__ came back, so a
// search for the bare text finds both. Argument types must match the format: size_t for the two
// lengths, long for the uid, an int count before the pointer for each "%.*s". The Japanese texts
// change size with the character set: "コマンド" takes 8 bytes in Shift_JIS and 12 in UTF-8. No second
// byte of a Shift_JIS character is below 0x40, so none can pass for a '%' (0x25).
ZEL_LOG_TEXT_CATALOGUE(ZEL_LOG_TEXTS_RPCCOM)

}  // namespace zel::logtext::rpccom

#endif
