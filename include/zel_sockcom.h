// The socket messaging library, built twice from one source: libzelSockCom
// logs to the system log (zelLogReceive), libzelSockApl to the application
// log (zelAplLog). Both export the same two functions; a call is safe from
// any thread, and concurrent calls never mix their records or headers.
#ifndef ZEL_INCLUDE_ZEL_SOCKCOM_H
#define ZEL_INCLUDE_ZEL_SOCKCOM_H

#include "zel_export.h"

// Sends one log record: `name` blank-padded or cut to 15 characters, then
// `message` (at most 10176 bytes) unchanged, behind the local time stamp.
// code 999 sends the stop record "99999" instead (name and message unused).
// Connects up to 21 times, 100 ms apart, each attempt bounded (100 ms). Returns 0 when the record was sent;
// -1 otherwise, also for a longer message (then nothing is connected) or a
// null name or message.
ZEL_EXPORT int ZelLogWrite(const char* name, const char* message, int code) ZEL_NOEXCEPT;

// Opts this process in (keep 1) or out (0) of one kept connection for its
// later ZelLogWrite records (without a call, the setting ZEL_LOG_KEEP=1 in
// the environment does the same at the first record): the same records, sent over one connection to
// the receiver (its Unix socket where there is one) that stays open. Each
// call then waits at most ZEL_LOG_SEND_WAIT_MS (default 20); a record that
// cannot go within that is counted and reported to the receiver with the
// next one (ZelLogWrite returns -1 for it). For long-lived writers and for
// a process that writes several records; the stop record always goes on a
// connection of its own. It also sets ZEL_LOG_KEEP for the writers of
// modules loaded later and for the programs started later: call it at the
// start, before other threads run. Returns 0.
ZEL_EXPORT int ZelLogKeep(int keep) ZEL_NOEXCEPT;

// Sends one message with a 32-byte header to 127.0.0.1:port and reads no
// answer. With data: header (command, length, "00000000", number) and
// `length` bytes (0 to 10176). Without data (null): the header alone, whose
// length field carries `number` and whose number field is "00000000". A
// command shorter than 8 characters is filled up with zero bytes. Every
// failure is logged through ZelLogWrite under the name "sockComSend".
// Returns 0 when the whole message was sent, -1 otherwise.
ZEL_EXPORT int sockComSend(int port, const char* command, const char* data, int length, int number) ZEL_NOEXCEPT;

#ifdef __cplusplus
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "zel_limits.h"

namespace zel {

// ZelLogWrite (code 0) of a printf-formatted message, cut to the longest log
// message. The text lives in the call's own storage, since callers log from
// several threads, and errno is kept, so a failure can be logged before its
// code is used.
__attribute__((format(printf, 2, 0))) inline int logWriteV(const char* name, const char* format, va_list args) {
  int saved = errno;
  std::array<char, kLogMessageMax + 1> text;
  std::vsnprintf(text.data(), text.size(), format, args);
  int rc = ZelLogWrite(name, text.data(), 0);
  errno = saved;
  return rc;
}

// The long-lived programs and the gateway keep their log connections unless
// the setting says 0 (ZEL_LOG_KEEP=0: every record on a connection of its own).
inline void keepLogConnectionsByDefault() {
  const char* v = std::getenv(kLogKeepEnv);
  if (v == nullptr || v[0] != '0') ZelLogKeep(1);
}

// The log of one program or function: every line goes out under one name.
// A constant of its own (constexpr), so a program's lines cannot drift
// to another name; safe from any thread, and errno is kept (logWriteV).
class Logger {
 public:
  constexpr explicit Logger(const char* name) : name_(name) {}

  __attribute__((format(printf, 2, 3))) int operator()(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    int rc = logWriteV(name_, format, args);
    va_end(args);
    return rc;
  }
  // A fixed text, sent as it is (a '%' in it is no conversion).
  int line(const char* text) const { return (*this)("%s", text); }

  constexpr const char* name() const { return name_; }

 private:
  const char* name_;
};

}  // namespace zel
#endif

#endif
