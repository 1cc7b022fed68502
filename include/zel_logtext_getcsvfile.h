// The texts zelGetCsvFile writes to the system log, byte for byte; the
// refusal and access-settings lines are zel_logtext_access.h. Form:
// zel_logtext_table.h. "deadline[N]": the read deadline (ms) that ran out.
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_GETCSVFILE_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_GETCSVFILE_H

#include "zel_logtext_table.h"

// X(id, text, what failed)
#define ZEL_LOG_TEXTS_GETCSVFILE(X)                                                                                 \
  X(kHeaderReceiveNG, "msgReceive() NG1", "a header could not be read: the sender closed or the recv failed")       \
  X(kHeaderReceiveLate, "msgReceive() NG1 deadline[%d]",                                                            \
    "no whole header came within the deadline (poll or recv timed out; an idle open file waits 12 deadlines)")      \
  X(kPathReceiveNG, "msgReceive() NG2",                                                                             \
    "the path of an OPENCSV_ was not read whole (closed, recv failed, or longer than the buffer)")                  \
  X(kPathReceiveLate, "msgReceive() NG2 deadline[%d]", "the path of an OPENCSV_ did not come within the deadline")  \
  X(kLineReceiveNG, "msgReceive() NG3",                                                                             \
    "the lines of a PUTCSV__ were not read whole (closed, recv failed, or longer than the buffer)")                 \
  X(kLineReceiveLate, "msgReceive() NG3 deadline[%d]", "the lines of a PUTCSV__ did not come within the deadline")  \
  X(kAckSendNG, "ack send NG[%d]", "the answer header could not be sent (errno of send; EPIPE: the sender left)")   \
  X(kSenderGone, "openCsvFile() NG: sender gone",                                                                   \
    "the sender closed before its OPENCSV_ was served (it gave up waiting); no file was opened")                    \
  X(kFileStillOpen, "OPENCSV_ while a file is open: previous file closed",                                          \
    "the sender skipped CLOSECSV; its open file was closed")                                                        \
  X(kOpenNG, "openCsvFile() NG",                                                                                    \
    "the file was not opened: realpath, open of the folder, openat, fstat or fcntl failed, or the path is refused") \
  X(kPathRefused, "path not in the data folder[%.*s]",                                                              \
    "the path is not a full path inside ZEL_HOME/data, names a symbolic link or no regular file (path cut to 512)") \
  X(kPutNoFileNG, "putCsvFile() NG", "a PUTCSV__ came without an open file")                                        \
  X(kPutWriteNG, "putCsvFile() NG[%d]", "the write of the lines failed (errno of write; ENOMEM: no buffer)")        \
  X(kCloseNoFileNG, "closeCsvFile() NG", "a CLOSECSV came without an open file")                                    \
  X(kCloseNG, "closeCsvFile() NG[%d]", "close of the file reported an error (errno of close)")                      \
  X(kAcceptNG, "accept() NG[%d]", "accept on a listener failed (errno); the receiver stops")                        \
  X(kSocketNG, "socket() NG[%d]", "the listening socket could not be made (errno of socket)")                       \
  X(kBindNG, "bind() NG[%d]", "127.0.0.1 port 10011 could not be bound (errno; EADDRINUSE: taken)")                 \
  X(kBindAddressNG, "bind() NG[%d] address[%s]", "the node's address of ZEL_CSV_ADDRESS could not be bound")        \
  X(kListenNG, "listen() NG[%d]", "listen on the bound socket failed (errno)")                                      \
  X(kTlsSetupNG, "TLS NG[%s]",                                                                                      \
    "the node's address is served in TLS only, and the certificate, key or CA file is missing, unreadable, a key "  \
    "others may read, not the certificate's key, or a certificate the CA did not issue for ZEL_CSV_ADDRESS (the "   \
    "file and reason); the receiver stops")                                                                         \
  X(kTlsHandshakeNG, "TLS handshake NG[%s]",                                                                        \
    "a sender on the node's address did not complete the TLS handshake within the deadline (the reason)")           \
  X(kHomeNG, "ZEL_HOME NG: no CSV file can be written", "the installation root is not set or not a folder")         \
  X(kRootOwnerNG, "access NG: root owner unknown",                                                                  \
    "the owner of the installation root could not be read (stat); only root is served")

namespace zel::logtext::getcsvfile {

// The list is expanded twice here, first into one char array per row and then into the entries of
// kAll in the same order, so a repeated id or a row named kAll does not compile. Some texts begin
// others, and a search for the shorter one also finds the longer: "msgReceive() NG1" is in
// "msgReceive() NG1 deadline[3000]", "openCsvFile() NG" in the sender gone line, and "bind()
// NG[98]" in the line that adds the address. kPathRefused takes two arguments, an int byte count
// and then the pointer; a count of 512 prints at most 512 bytes of the path.
ZEL_LOG_TEXT_CATALOGUE(ZEL_LOG_TEXTS_GETCSVFILE)

}  // namespace zel::logtext::getcsvfile

#endif
