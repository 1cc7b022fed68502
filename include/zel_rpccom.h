// The CSV bridge: zelRpcCom.so, the module that the database server loads so
// that stored procedures can stream CSV files to zelGetCsvFile (127.0.0.1
// port 10011), and the limits that both ends of that connection share.
//
// This header is read by C (the database function wrapper) and C++.
#ifndef ZEL_INCLUDE_ZEL_RPCCOM_H
#define ZEL_INCLUDE_ZEL_RPCCOM_H

#include "zel_export.h"

// One step of a CSV file: "OPENCSV_" with the full path of the file (opens a
// new connection to the receiver, which stays current), "PUTCSV__" with one
// line without line end, "CLOSECSV" (header alone, its length field carries
// data's length; the connection is closed). Commands are compared exactly.
// A null argument counts as an empty text. Returns 0, or -1 on any failure,
// which is logged to the application log under the name "sendCsvData".
//
// Lines are batched: a "PUTCSV__" message on the wire carries one or more
// whole lines joined by a line feed (none after the last), at most
// kCsvSendPayloadMax bytes, and is sent when full and before "CLOSECSV". A
// failed send is thus reported by the call that sent the batch.
//
// The receiver answers "OPENCSV_" and "CLOSECSV" with a bare header,
// "OK______" or "NG_ERR__" (zel_message.h); "OPENCSV_" fails when the file is
// not open, "CLOSECSV" when it was not all written and closed, and either
// when no answer comes within the read deadline (ZEL_READ_DEADLINE_MS).
//
// State (the current connection) is per process and unlocked: one caller at
// a time. In the database that means one file per server backend at a time.
ZEL_EXPORT int sendCsvData(const char* command, const char* data) ZEL_NOEXCEPT;

// The application log writer of this module: a log record to 127.0.0.1 port
// 10013, ONE connect attempt. code 999 sends the stop record "99999". A
// message over 10176 bytes or a null argument gives -1 without connecting.
ZEL_EXPORT int ZelLogWrite(const char* name, const char* message, int code) ZEL_NOEXCEPT;

#ifdef __cplusplus
#include "zel_limits.h"

namespace zel {

// Sender: one message (header, payload, terminator) fits the 10240-byte
// send buffer, so a payload has at most 10207 bytes.
constexpr size_t kCsvSendPayloadMax = kMessageBufSize - kHeaderSize - 1;
// Receiver: the 10240-byte receive buffer holds a payload and its
// terminator, so a `length` over 10239 is refused.
constexpr size_t kCsvReceivePayloadMax = kMessageBufSize - 1;
// Largest value the 8-digit `length` field can carry.
constexpr long kHeaderNumberMax = 99999999L;

// "OPENCSV_" connects up to 1 + 5 times, one second apart, each attempt
// bounded by the pause.
constexpr int kCsvConnectRetries = 5;
constexpr int kCsvConnectPauseMs = 1000;
// The receiver serves up to kCsvMaxSenders files at once; further senders
// wait in its listen queue.
constexpr int kCsvListenBacklog = 128;
constexpr int kCsvMaxSenders = 32;
// A sender sends each message within the read deadline, and its first one
// (the "OPENCSV_") within the deadline of its connect. Between the messages
// of an open file it may pause while its procedure works, up to this many
// read deadlines (one minute by default).
constexpr int kCsvIdleDeadlines = 12;

// The module's own log writer tries the application log once: a stored
// procedure must not wait for a log receiver that is down.
constexpr int kRpcLogConnectRetries = 0;

}  // namespace zel
#endif

#endif
