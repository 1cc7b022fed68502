// zelOciCom: one database session per process (PostgreSQL through libpq)
// and stored-procedure calls by name. Every application procedure has the
// parameters (IN varchar, INOUT varchar, INOUT integer): request message,
// reply message, result (0 = success).
#ifndef ZEL_INCLUDE_ZEL_OCICOM_H
#define ZEL_INCLUDE_ZEL_OCICOM_H

#include <cstddef>

#include "zel_export.h"
#include "zel_limits.h"

namespace zel {

// Job reply text = 5 count digits, "OK", the result digit, the reply
// message; it must fit a text of the system, so the reply message (and the
// request message, its counterpart) has at most 10168 bytes.
constexpr size_t kJobReplyPrefixLen = 7;
constexpr size_t kProcMessageMax = kTextMax - kJobReplyPrefixLen - 1;  // 10168, no terminator
// Result text: result digit, reply message, terminator.
constexpr size_t kOciResultBufSize = 1 + kProcMessageMax + 1;  // 10170
// Error text: the database's message, at most 511 bytes and terminator.
constexpr size_t kOciErrorBufSize = 512;
constexpr size_t kDbErrorBufSize = kOciErrorBufSize;
// Procedure name: the first comma of a job request text is among its first
// 63 characters.
constexpr size_t kProcNameMax = 62;

// ocidb_callProc results (ocidb_begin gives 0 or kOciError).
constexpr int kOciOk = 0;
constexpr int kOciError = -1;        // the database reported an error; error text set
constexpr int kOciNoResult = -2;     // no result at all (connection gone, out of memory)
constexpr int kOciNeedData = -3;     // the server asked for COPY input
constexpr int kOciBusy = -4;         // a pipeline state
constexpr int kOciContinue = -5;     // the server started COPY output
constexpr int kOciOther = -6;        // any other status
constexpr int kOciTooLong = -97;     // request message over 10168 bytes, not sent
constexpr int kOciBadRequest = -98;  // no comma in the first 63 characters, or a bad name
constexpr int kOciNoBuffer = -99;    // statement buffer not obtained (never with a static one)

// A server that stops answering is left within bounds: a call waits at most
// ZEL_PG_CALL_WAIT seconds (default below) for its result, then the session
// is closed and the call fails with kOciError ("no answer" text), so the
// caller reconnects; a connection attempt waits at most
// ZEL_PG_CONNECT_TIMEOUT seconds per host (libpq's connect_timeout); and on
// TCP, keepalives and a user timeout end a session whose server or link
// went silent within about ten seconds, even while no call runs.
constexpr int kOciCallWaitDefaultS = 10;
constexpr int kOciCallWaitMaxS = 3600;
constexpr int kOciConnectTimeoutDefaultS = 3;
constexpr char kOciKeepalivesIdleS[] = "5";
constexpr char kOciKeepalivesIntervalS[] = "2";
constexpr char kOciKeepalivesCount[] = "2";
constexpr char kOciTcpUserTimeoutMs[] = "9000";

}  // namespace zel

// Opens the session. connectId names a libpq service when the service file
// defines one of that name, else a database on the server that PGHOST and
// PGPORT select. Texts travel in the client encoding ZEL_PG_CLIENT_ENCODING
// (default SJIS, the system's Shift_JIS); the database keeps its own. 0 when
// open; -1 otherwise, with the server's or libpq's message in errText (at
// least 512 bytes).
ZEL_EXPORT int ocidb_begin(const char* connectId, const char* userName, const char* password,
                           char* errText) ZEL_NOEXCEPT;

// Runs "name,request message": CALL name($1, NULL, NULL) with the request
// message as $1. On 0, resultText (at least 10170 bytes) holds the result
// digit ("0" or "1") and the reply message. Negative codes as above; on a
// failure resultText is untouched and errText (at least 512 bytes) holds the
// database's message for -1 and is empty otherwise.
ZEL_EXPORT int ocidb_callProc(const char* jobRequest, char* resultText, char* errText) ZEL_NOEXCEPT;

// Lets calls be cancelled: while ocidb_callProc waits for the server, a
// readable `fd` makes it call cancelWanted(arg) (which should take what made
// fd readable); when that gives non-zero, the running statement is
// cancelled on the server (its transaction rolls back) and the call ends
// with -1 and the server's message. fd -1 ends the watch. 0, or -1 when fd
// is given without cancelWanted.
ZEL_EXPORT int ocidb_setCancelWatch(int fd, int (*cancelWanted)(void* arg), void* arg) ZEL_NOEXCEPT;
// Closes the session; harmless when none is open. Always 0.
ZEL_EXPORT int ocidb_end() ZEL_NOEXCEPT;

// 1 while the session is open and the server has not closed it, else 0.
// Looks at what the server sent without waiting (a server that ended closes
// idle sessions with a message), so it costs one non-blocking read.
ZEL_EXPORT int ocidb_sessionUp() ZEL_NOEXCEPT;

// Opens the session again with the settings of the last successful
// ocidb_begin (a broken one is closed first). 0 when open; -1 with the
// server's or libpq's message in errText (at least 512 bytes); -1 with an
// empty text when ocidb_begin never succeeded.
ZEL_EXPORT int ocidb_reconnect(char* errText) ZEL_NOEXCEPT;

// Sets a setting of the open session for the rest of the session
// (set_config(name, value, false); name and value travel as parameters). 0,
// or -1 with the database's message in errText (at least 512 bytes); -2 with
// no session open.
ZEL_EXPORT int ocidb_setSessionValue(const char* name, const char* value, char* errText) ZEL_NOEXCEPT;

// 1 when the libpq service file (PGSERVICEFILE or ~/.pg_service.conf, then
// PGSYSCONFDIR or the built-in folder's pg_service.conf) defines the service
// `name`, else 0. ocidb_begin decides with this between service and database.
ZEL_EXPORT int ocidb_isService(const char* name) ZEL_NOEXCEPT;

#endif
