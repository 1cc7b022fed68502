// One writer's connection to a log receiver and the record it sends: the
// five length digits and the body, read into a buffer of its own with as
// few receives as the writer's sends allow (one, normally), never blocking.
// Whatever follows the record is never looked at. The writer's account,
// looked up at the accept, decides once the digits are in whether the record
// (or the stop record) is taken at all.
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
  kWaiting,    // more of the record is still to come
  kRecord,     // the record is whole: body()
  kStop,       // the stop record, from an account that may send it
  kRefused,    // the writer may not send this; the refusal is logged
  kClosed,     // closed or broken before the record was whole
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
  // in `log`) when the length digits are in.
  [[nodiscard]] ReadOutcome readAvailable(zel::access::Gate& gate, LogFile& log);
  // Closes the connection; the slot is free for the next one.
  void end();

  bool active() const { return conn_.valid(); }
  const plat::Fd& socket() const { return conn_; }
  int64_t deadline() const { return deadline_; }
  // The length digits are in (a failure after them is the body's).
  bool lengthReceived() const { return have_ >= kDigits; }
  // The body of a whole record, with room for one byte behind it.
  char* body() { return record_.get() + kDigits; }
  size_t bodyLength() const { return static_cast<size_t>(length_); }

  // In the poll set: only a record not all there at the accept.
  bool polled = false;

 private:
  static constexpr size_t kDigits = zel::kLogLengthDigits;

  plat::Fd conn_;
  zel::access::Peer writer_;
  zel::access::Place place_;
  int64_t deadline_ = 0;
  size_t have_ = 0;   // bytes of the record received
  long length_ = -1;  // body length once the digits are in
  std::unique_ptr<char[]> record_;
};

}  // namespace zel::logreceive

#endif
