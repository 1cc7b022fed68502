#include "connection.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "plat_net.h"
#include "receiver_config.h"
#include "zel_access.h"
#include "zel_limits.h"
#include "zel_logrecord.h"

namespace zel::logreceive {

namespace {

// A whole record, and on a kept connection as much of the next ones as one
// receive brings.
constexpr size_t kRecordBufSize = 2 * zel::kLogRecordMax;
constexpr size_t kLostRecordLen = zel::kLogLengthDigits + zel::kLogLostDigits;

// `n` decimal digits, or -1 when they are not digits.
long digitsValue(const char* digits, size_t n) {
  long v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return -1;
    v = v * 10 + (digits[i] - '0');
  }
  return v;
}

// The body length of five decimal digits, or -1 when they are not digits or
// announce more than any writer sends (nothing more is then read).
long announcedBodyLength(const char* digits) {
  const long v = digitsValue(digits, zel::kLogLengthDigits);
  return v <= static_cast<long>(zel::kLogBodyMax) ? v : -1;
}

// A refusal line goes to the receiver's own lines.
zel::access::RefusalSink ownLines(LogFile& log) {
  return [&log](const char* line) { log.ownLine(line); };
}

bool mayRecord(const zel::access::Gate& gate, const zel::access::Peer& writer) {
  return gate.allowsAny(writer, {kRecordRight, zel::Right::kDatabase});
}

// The stop record needs the installation's account (or root); a record an
// account of this receiver's writers or the database server's (the CSV
// module's records go to the application log). A refused writer's
// connection is closed unread, with one line per account and minute.
bool admitted(zel::access::Gate& gate, LogFile& log, const zel::access::Peer& writer, bool stopRecord) {
  if (stopRecord ? gate.allows(writer, zel::Right::kAdmin) : mayRecord(gate, writer)) return true;
  gate.refuse(writer, stopRecord ? zel::kLogStopRecord : "record", ownLines(log));
  return false;
}

}  // namespace

bool Connection::mayWrite(zel::access::Gate& gate, LogFile& log) {
  if (!gate.allowsAny(writer_, {kRecordRight, zel::Right::kDatabase, zel::Right::kAdmin})) {
    gate.refuse(writer_, zel::kRefusedAtAccept, ownLines(log));
    return false;
  }
  place_ = gate.enter(writer_, ownLines(log));
  return static_cast<bool>(place_);
}

bool Connection::begin(plat::Fd conn, int64_t deadline) {
  if (!record_) {
    record_.reset(new (std::nothrow) char[kRecordBufSize]);
    if (!record_) return false;
  }
  conn_ = std::move(conn);
  writer_ = zel::access::identify(conn_);
  deadline_ = deadline;
  kept_ = opened_ = emptied_ = false;
  have_ = 0;
  length_ = -1;
  lost_ = 0;
  return true;
}

ReadOutcome Connection::parse(zel::access::Gate& gate, LogFile& log) {
  char* buf = record_.get();
  for (;;) {
    if (have_ < kDigits) return ReadOutcome::kWaiting;
    if (length_ >= 0) {
      return have_ >= kDigits + static_cast<size_t>(length_) ? ReadOutcome::kRecord : ReadOutcome::kWaiting;
    }
    if (!opened_) {
      opened_ = true;
      if (std::memcmp(buf, zel::kLogKeepRecord, kDigits) == 0) {
        if (!admitted(gate, log, writer_, false)) return ReadOutcome::kRefused;
        kept_ = true;
        consume(kDigits);
        continue;
      }
    }
    if (kept_ && std::memcmp(buf, zel::kLogLostRecord, kDigits) == 0) {
      if (have_ < kLostRecordLen) return ReadOutcome::kWaiting;
      const long count = digitsValue(buf + kDigits, zel::kLogLostDigits);
      if (count < 0) return ReadOutcome::kBadLength;
      lost_ = static_cast<unsigned long>(count);
      length_ = static_cast<long>(zel::kLogLostDigits);  // next() drops it as a record of this length
      return ReadOutcome::kLost;
    }
    // A header "99999___" stops us too; the rest of it is not looked at.
    const bool stop = std::memcmp(buf, zel::kLogStopRecord, kDigits) == 0;
    if (!admitted(gate, log, writer_, stop)) return ReadOutcome::kRefused;
    if (stop) return ReadOutcome::kStop;
    length_ = announcedBodyLength(buf);
    if (length_ < 0) return ReadOutcome::kBadLength;
  }
}

ReadOutcome Connection::readAvailable(zel::access::Gate& gate, LogFile& log, int64_t recordDeadline) {
  for (;;) {
    const ReadOutcome parsed = parse(gate, log);
    if (parsed != ReadOutcome::kWaiting) return parsed;
    // A one-record connection is read up to its record's end and no further.
    const size_t whole = kept_         ? kRecordBufSize
                         : length_ < 0 ? zel::kLogRecordMax
                                       : kDigits + static_cast<size_t>(length_);
    // The last receive emptied the socket: asking again would only hear
    // EAGAIN. The poll is level-triggered and reports the connection once
    // more comes (a connection still reading is always in its set).
    if (emptied_) {
      emptied_ = false;
      return ReadOutcome::kWaiting;
    }
    const bool between = kept_ && have_ == 0;
    long r = plat::receiveSome(conn_.get(), record_.get() + have_, whole - have_);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::kWaiting;
    // Closed early or broken: the record is incomplete, so none of it counts.
    // Between two records of a kept connection nothing is lost.
    if (r <= 0) return between ? ReadOutcome::kEnded : ReadOutcome::kClosed;
    if (between) deadline_ = recordDeadline;
    emptied_ = static_cast<size_t>(r) < whole - have_;
    have_ += static_cast<size_t>(r);
  }
}

void Connection::consume(size_t n) {
  have_ -= n;
  if (have_ > 0) std::memmove(record_.get(), record_.get() + n, have_);
  length_ = -1;
}

void Connection::next(int64_t deadline) {
  consume(kDigits + static_cast<size_t>(length_));
  deadline_ = deadline;  // counts only while part of a record is in
}

void Connection::end() {
  conn_.reset();
  place_.giveBack();
  have_ = 0;
  length_ = -1;
  kept_ = opened_ = emptied_ = false;
  polled = false;
}

}  // namespace zel::logreceive
