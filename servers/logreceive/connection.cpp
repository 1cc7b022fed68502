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

constexpr size_t kRecordBufSize = zel::kLogRecordMax;

// The body length of five decimal digits, or -1 when they are not digits or
// announce more than any writer sends (nothing more is then read).
long announcedBodyLength(const char* digits) {
  long v = 0;
  for (size_t i = 0; i < zel::kLogLengthDigits; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return -1;
    v = v * 10 + (digits[i] - '0');
  }
  return v <= static_cast<long>(zel::kLogBodyMax) ? v : -1;
}

// A refusal line goes to the receiver's own lines.
zel::access::RefusalSink ownLines(LogFile& log) {
  return [&log](const char* line) { log.ownLine(line); };
}

// The stop record needs the installation's account (or root); a record an
// account of this receiver's writers or the database server's (the CSV
// module's records go to the application log). A refused writer's
// connection is closed unread, with one line per account and minute.
bool admitted(zel::access::Gate& gate, LogFile& log, const zel::access::Peer& writer, bool stopRecord) {
  if (stopRecord ? gate.allows(writer, zel::Right::kAdmin)
                 : gate.allowsAny(writer, {kRecordRight, zel::Right::kDatabase})) {
    return true;
  }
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
  have_ = 0;
  length_ = -1;
  return true;
}

ReadOutcome Connection::readAvailable(zel::access::Gate& gate, LogFile& log) {
  for (;;) {
    const size_t whole = length_ < 0 ? zel::kLogRecordMax : kDigits + static_cast<size_t>(length_);
    long r = plat::receiveSome(conn_.get(), record_.get() + have_, whole - have_);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::kWaiting;
    // Closed early or broken: the record is incomplete, so none of it counts.
    if (r <= 0) return ReadOutcome::kClosed;
    have_ += static_cast<size_t>(r);
    if (have_ < kDigits) continue;
    if (length_ < 0) {
      // A header "99999___" stops us too; the rest of it is not looked at.
      const bool stop = std::memcmp(record_.get(), zel::kLogStopRecord, kDigits) == 0;
      if (!admitted(gate, log, writer_, stop)) return ReadOutcome::kRefused;
      if (stop) return ReadOutcome::kStop;
      length_ = announcedBodyLength(record_.get());
      if (length_ < 0) return ReadOutcome::kBadLength;
    }
    if (have_ >= kDigits + static_cast<size_t>(length_)) return ReadOutcome::kRecord;
  }
}

void Connection::end() {
  conn_.reset();
  place_.giveBack();
  have_ = 0;
  length_ = -1;
  polled = false;
}

}  // namespace zel::logreceive
