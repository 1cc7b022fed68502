// The 32-byte message header on ports 10011 and 10012 and of the stop
// messages, and the commands it carries.
#ifndef ZEL_INCLUDE_ZEL_MESSAGE_H
#define ZEL_INCLUDE_ZEL_MESSAGE_H

#include <cstdio>
#include <cstring>
#include <string_view>

#include "zel_limits.h"

namespace zel {

// Commands: exactly 8 characters, compared as a whole, case-sensitive.
constexpr char kCmdCgiRequest[] = "CGI_REQ_";
constexpr char kCmdStatus[] = "D_STATUS";
constexpr char kCmdRecord[] = "D_RECORD";
constexpr char kCmdFinish[] = "FINISH__";
constexpr char kCmdOk[] = "OK______";
constexpr char kCmdError[] = "NG_ERR__";
// Answer to "CGI_REQ_" when no worker took the request within the escort's
// wait (overload): the request was never run; length 0. Try again later.
constexpr char kCmdBusy[] = "BUSY____";
// On a kept connection of port 10012 (below), sent by zelEscort alone, in
// place of a reply: the connection was idle past the escort's bound and is
// closed; the escort read nothing of a next message, so a request sent
// meanwhile never ran and may be sent again on a new connection.
constexpr char kCmdKeepEnd[] = "KEEPEND_";
constexpr char kCmdOpenCsv[] = "OPENCSV_";
constexpr char kCmdPutCsv[] = "PUTCSV__";
constexpr char kCmdCloseCsv[] = "CLOSECSV";
constexpr char kCmdLogStop[] = "99999___";  // first five bytes are the log stop record

// Field offsets in the header.
constexpr size_t kHdrCommand = 0;
constexpr size_t kHdrLength = 8;
constexpr size_t kHdrReserved = 16;
constexpr size_t kHdrNumber = 24;
constexpr char kReservedField[] = "00000000";
// Kept connections of port 10012: a request whose `reserved` field holds
// this asks zelEscort to keep the connection open after the reply; a reply
// whose `reserved` holds it says the connection stays open for the next
// message. Any other reply closes the connection after it ("00000000", as
// every one-shot client sees, which sends "00000000" itself).
constexpr char kReservedKeep[] = "KEEPOPEN";

// A received header, each field a zero-terminated copy.
struct MessageHeader {
  char command[kHeaderFieldSize + 1];
  char length[kHeaderFieldSize + 1];
  char reserved[kHeaderFieldSize + 1];
  char number[kHeaderFieldSize + 1];
};

// Splits 32 received bytes into the four fields.
inline void parseHeader(const char* raw, MessageHeader& out) {
  auto field = [raw](char* dst, size_t off) {
    std::memcpy(dst, raw + off, kHeaderFieldSize);
    dst[kHeaderFieldSize] = '\0';
  };
  field(out.command, kHdrCommand);
  field(out.length, kHdrLength);
  field(out.reserved, kHdrReserved);
  field(out.number, kHdrNumber);
}

// The decimal value of a field's leading digits; no leading digit counts as 0.
// At most 8 digits are read, so the value cannot overflow or turn negative.
inline long headerNumber(const char* field) {
  long v = 0;
  for (size_t i = 0; i < kHeaderFieldSize && field[i] >= '0' && field[i] <= '9'; ++i) {
    v = v * 10 + (field[i] - '0');
  }
  return v;
}

inline bool isCommand(const MessageHeader& h, const char* cmd) {
  return std::memcmp(h.command, cmd, kHeaderFieldSize) == 0;
}

// The request asks, or the reply grants, a kept connection.
inline bool isKeep(const MessageHeader& h) { return std::memcmp(h.reserved, kReservedKeep, kHeaderFieldSize) == 0; }

// Writes 32 header bytes (no terminator). The command is cut to 8 characters
// or filled up with zero bytes; length and number are "%08d".
inline void formatHeader(char* out, std::string_view command, long length, long number,
                         const char* reserved = kReservedField) {
  std::memset(out, 0, kHeaderFieldSize);
  std::memcpy(out, command.data(), command.size() < kHeaderFieldSize ? command.size() : kHeaderFieldSize);
  char digits[2 * kHeaderFieldSize + 2];
  std::snprintf(digits, sizeof digits, "%08ld", length % 100000000L);
  std::memcpy(out + kHdrLength, digits, kHeaderFieldSize);
  std::memcpy(out + kHdrReserved, reserved, kHeaderFieldSize);
  std::snprintf(digits, sizeof digits, "%08ld", number % 100000000L);
  std::memcpy(out + kHdrNumber, digits, kHeaderFieldSize);
}

}  // namespace zel

#endif
