// One writer's connection to a log receiver and the records it sends: the
// five length digits and the body, read into a buffer of its own with as
// few receives as the writer's sends allow, never blocking. The writer's
// account, looked up once at the accept, decides once the digits are in
// whether a record (or the stop record) is taken at all.
//
// A one-record writer's connection carries one record; whatever follows it
// is never looked at. A connection that opens with the keep record
// ("99998") is kept: record after record is read from it, in order, until
// the writer closes, and a lost record ("99997", ten digits) among them
// carries the count of records the writer could not send in time.
#ifndef ZEL_SERVERS_LOGRECEIVE_CONNECTION_H
#define ZEL_SERVERS_LOGRECEIVE_CONNECTION_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "admission.h"
#include "log_file.h"
#include "plat_fd.h"

namespace zel::logreceive {

// Where a read left the connection.
enum class ReadOutcome {
  kWaiting,    // more is still to come
  kRecord,     // a record is whole: body(), then next()
  kLost,       // a kept writer's count of records it lost: lostCount(), then next()
  kStop,       // the stop record, from an account that may send it
  kRefused,    // the writer may not send this; the refusal is logged
  kClosed,     // closed or broken before the record was whole
  kEnded,      // a kept connection closed between two records
  kBadLength,  // length digits that are no record's
};

class Connection {
 public:
  // Takes a connection right after its accept, looks up its writer's
  // account there and then (while the writer is surely connected) and
  // notes the time by which the record must be whole. False when no record
  // buffer can be had (the connection is then closed). The buffer is kept
  // for the next connection.
  [[nodiscard]] bool begin(plat::Fd conn, int64_t deadline);
  // Right after begin(): a writer that may send nothing on this port, or
  // that holds its account's bound of connections here already, is refused
  // at once, unread, so idle strangers hold no connection place. Else the
  // connection holds one of its account's places until end().
  [[nodiscard]] bool mayWrite(zel::access::Gate& gate, LogFile& log);
  // Reads what has arrived; the writer is admitted (or refused, with a line
  // in `log`) when each record's length digits are in. `recordDeadline`:
  // the deadline of a kept connection's record that starts to arrive now.
  [[nodiscard]] ReadOutcome readAvailable(zel::access::Gate& gate, LogFile& log, int64_t recordDeadline);
  // After kRecord or kLost on a kept connection: drops that record from the
  // buffer; the next one's read deadline starts when its first byte is in.
  void next(int64_t deadline);
  // Closes the connection; the slot is free for the next one.
  void end();

  bool active() const { return conn_.valid(); }
  bool kept() const { return kept_; }
  const plat::Fd& socket() const { return conn_; }
  const zel::access::Peer& writer() const { return writer_; }
  // No deadline while a kept connection waits between records.
  int64_t deadline() const { return waitingForRecord() ? deadline_ : INT64_MAX; }
  // The length digits are in (a failure after them is the body's).
  bool lengthReceived() const { return have_ >= kDigits; }
  // The body of a whole record.
  const char* body() const { return record_.get() + kDigits; }
  size_t bodyLength() const { return static_cast<size_t>(length_); }
  unsigned long lostCount() const { return lost_; }

  // In the poll set: a kept connection, or a record not all there at the accept.
  bool polled = false;

 private:
  static constexpr size_t kDigits = zel::kLogLengthDigits;

  bool waitingForRecord() const { return !kept_ || have_ > 0; }
  // What the bytes in the buffer make up so far; kWaiting: more are needed.
  [[nodiscard]] ReadOutcome parse(zel::access::Gate& gate, LogFile& log);
  void consume(size_t n);

  plat::Fd conn_;
  zel::access::Peer writer_;
  zel::access::Place place_;
  int64_t deadline_ = 0;
  bool kept_ = false;
  bool opened_ = false;  // the first five bytes have been looked at
  size_t have_ = 0;      // bytes in the buffer
  long length_ = -1;     // body length of the record at the front, once its digits are in
  unsigned long lost_ = 0;
  bool emptied_ = false;  // the last receive got less than it asked for
  std::unique_ptr<char[]> record_;
};

}  // namespace zel::logreceive

#endif
