// The socket messaging library, built twice from one source: libzelSockCom
// logs to the system log (zelLogReceive), libzelSockApl to the application
// log (zelAplLog). Both export the same two functions; a call is safe from
// any thread, and concurrent calls never mix their records or headers.
#ifndef ZEL_SOCKCOM_H
#define ZEL_SOCKCOM_H

#include "zel_export.h"

// Sends one log record: `name` blank-padded or cut to 15 characters, then
// `message` (at most 10176 bytes) unchanged, behind the local time stamp.
// code 999 sends the stop record "99999" instead (name and message unused).
// Connects up to 21 times, 100 ms apart. Returns 0 when the record was sent;
// -1 otherwise, also for a longer message (then nothing is connected) or a
// null name or message.
ZEL_EXPORT int ZelLogWrite(const char* name, const char* message, int code);

// Sends one message with a 32-byte header to 127.0.0.1:port and reads no
// answer. With data: header (command, length, "00000000", number) and
// `length` bytes (0 to 10176). Without data (null): the header alone, whose
// length field carries `number` and whose number field is "00000000". A
// command shorter than 8 characters is filled up with zero bytes. Every
// failure is logged through ZelLogWrite under the name "sockComSend".
// Returns 0 when the whole message was sent, -1 otherwise.
ZEL_EXPORT int sockComSend(int port, const char* command, const char* data, int length, int number);

#endif
