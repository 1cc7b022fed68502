// The log record and the log file line. A line of any log file of the system
// is a record body: time stamp, ':', name padded or cut to 15, ':', message.
#ifndef ZEL_INCLUDE_ZEL_LOGRECORD_H
#define ZEL_INCLUDE_ZEL_LOGRECORD_H

#include <cstring>
#include <string_view>

#include "zel_limits.h"

namespace zel {

// Log files are readable by the installation's group, by nobody else.
constexpr unsigned kLogFileMode = 0640;

// Log receivers: the file below the installation root and the component name
// of their own lines, per deliverable.
constexpr char kSystemLogFile[] = "log/zelLog.txt";
constexpr char kSystemLogName[] = "zelLogReceive";
constexpr char kAplLogFile[] = "log/aplLog.txt";
constexpr char kAplLogName[] = "zelAplLog";
// The records kept writers reported lost since the receiver started: one
// decimal number and a line end, replaced whole on each report (zelStatus);
// no file: none reported.
constexpr char kSystemLogLostFile[] = "run/zelLogReceive.lost";
constexpr char kAplLogLostFile[] = "run/zelAplLog.lost";

// Every server process logs these when it starts and when it ends.
constexpr char kLogStartText[] = "####### START #######";
constexpr char kLogStopText[] = "####### STOP  #######";

// The 15-character name field: cut to 15, or blank-padded on the right.
inline void formatLogName(char (&out)[kLogNameWidth + 1], std::string_view name) {
  size_t n = name.size() < kLogNameWidth ? name.size() : kLogNameWidth;
  std::memcpy(out, name.data(), n);
  std::memset(out + n, ' ', kLogNameWidth - n);
  out[kLogNameWidth] = '\0';
}

// Writes "stamp:name:message" into out and returns its length, or 0 when it
// would not fit into cap bytes with a terminator (nothing is then written).
inline size_t formatLogBody(char* out, size_t cap, const char* stamp, std::string_view name, std::string_view message) {
  size_t len = kLogBodyOverhead + message.size();
  if (len + 1 > cap) return 0;
  char field[kLogNameWidth + 1];
  formatLogName(field, name);
  std::memcpy(out, stamp, kTimeStampLen);
  out[kTimeStampLen] = ':';
  std::memcpy(out + kTimeStampLen + 1, field, kLogNameWidth);
  out[kTimeStampLen + 1 + kLogNameWidth] = ':';
  std::memcpy(out + kLogBodyOverhead, message.data(), message.size());
  out[len] = '\0';
  return len;
}

// A whole record: "%05d" body length, then the body. Returns its length, or 0
// when the message is too long or cap too small.
inline size_t formatLogRecord(char* out, size_t cap, const char* stamp, std::string_view name,
                              std::string_view message) {
  if (message.size() > kLogMessageMax || cap < kLogLengthDigits + 1) return 0;
  size_t body = formatLogBody(out + kLogLengthDigits, cap - kLogLengthDigits, stamp, name, message);
  if (body == 0) return 0;
  // The body is bounded by kLogMessageMax, so it fits the five digits.
  static_assert(kLogBodyOverhead + kLogMessageMax < 100000, "five length digits");
  size_t v = body;
  for (size_t i = kLogLengthDigits; i-- > 0; v /= 10) out[i] = static_cast<char>('0' + v % 10);
  return kLogLengthDigits + body;
}

// A log line's text with its control characters made visible, so no text
// from outside can break a line or forge the next: each byte below 0x20
// (tab aside) and DEL becomes two, caret notation as `cat -v` shows them
// ("^J" for a line feed, "^?" for DEL). Shift_JIS stays whole: none of its
// second bytes is a control character. Writes the text and a terminator
// into out; false when cap is too small (2 * in.size() + 1 always is enough).
inline bool copyVisible(char* out, size_t cap, std::string_view in, size_t& length) {
  size_t n = 0;
  for (unsigned char c : in) {
    const bool control = (c < 0x20 && c != '\t') || c == 0x7f;
    if (n + (control ? 2 : 1) + 1 > cap) return false;
    if (control) {
      out[n++] = '^';
      out[n++] = static_cast<char>(c ^ 0x40);
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  if (n + 1 > cap) return false;
  out[n] = '\0';
  length = n;
  return true;
}

}  // namespace zel

#endif
