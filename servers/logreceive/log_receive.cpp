// Log receiver: appends each log record that arrives on its port as one line
// to its log file, until the stop record. Always exits with status 0.
//
// Design: one thread, one event loop (plat::Poller) over the listener, the
// SIGHUP descriptor and up to kMaxOpenRecords connections, each reading one
// record into a buffer of its own. A record is written with one write() the
// moment it is complete, so lines are whole and appear in the order in which
// their records completed: a writer that sends slowly, or never, holds back
// nobody else's line (in accept order one idle connection would stall every
// later record). Each connection must deliver its record within the read
// deadline counted from its accept; a connection that misses it, closes
// early or sends a length that is no record's is dropped with one own line,
// nothing of its record is written, and the receiver goes on. Only the stop
// record ends the loop (or a failure of the listener itself). SIGHUP opens
// the file by name again, so logrotate can move it away first.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "access_policy.h"
#include "log_file.h"
#include "plat_fd.h"
#include "plat_net.h"
#include "plat_path.h"
#include "plat_peer.h"
#include "plat_poll.h"
#include "plat_time.h"
#include "receiver_config.h"
#include "zel_exit.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_logtext_access.h"
#include "zel_logtext_logreceive.h"

namespace zel::logreceive {
namespace {

namespace logtext = zel::logtext::logreceive;
namespace accesstext = zel::logtext::access;

// The body length of five decimal digits, or -1 when they are not digits or
// announce more than any writer sends (nothing more is then read).
long bodyLength(const char (&digits)[zel::kLogLengthDigits + 1]) {
  long v = 0;
  for (size_t i = 0; i < zel::kLogLengthDigits; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return -1;
    v = v * 10 + (digits[i] - '0');
  }
  return v <= static_cast<long>(zel::kLogBodyMax) ? v : -1;
}

// One connection and the record it is sending: length digits and body in
// one buffer, read with as few receives as the writer's sends allow (one,
// normally). Whatever follows the record is never looked at.
constexpr size_t kRecordBufSize = zel::kLogRecordMax + 1;  // + the line end

struct Incoming {
  plat::Fd conn;
  int64_t deadline = 0;
  size_t have = 0;                      // bytes of the record received
  long length = -1;                     // body length once the digits are in
  uid_t peer = static_cast<uid_t>(-1);  // the writer's account, looked up at accept
  bool peerKnown = false;
  bool polled = false;  // in the poll set: only a record not all there at accept
  std::unique_ptr<char[]> record;  // kept from one connection to the next
};

constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kHangupKey = 1;
constexpr uint64_t kFirstSlotKey = 2;

class Receiver {
 public:
  Receiver(LogFile& log, int deadlineMs, const zel::access::Policy& policy)
      : log_(log), deadlineMs_(deadlineMs), policy_(policy), slots_(kMaxOpenRecords) {}
  // Serves until the stop record or a failure of the listener, which it logs.
  void serve(plat::Fd& listener, plat::Fd& hangup);

 private:
  enum class Step { kGoOn, kStop, kFailed };
  Step acceptAll();
  Step readFrom(size_t slot);
  void drop(size_t slot, const char* why);
  bool admitted(size_t slot, bool stopRecord);
  void finish(size_t slot);
  void dropExpired(int64_t now);
  int nextTimeoutMs(int64_t now) const;

  LogFile& log_;
  const int deadlineMs_;
  const zel::access::Policy& policy_;
  zel::access::RefusalLog refusals_;
  plat::Poller poller_;
  plat::Fd* listener_ = nullptr;
  bool listening_ = false;  // the listener is in the poll set
  std::vector<Incoming> slots_;
  std::vector<size_t> free_;
};

void Receiver::serve(plat::Fd& listener, plat::Fd& hangup) {
  listener_ = &listener;
  if (!poller_.open() || !plat::setNonBlocking(listener) || !poller_.add(listener.get(), kListenerKey)) {
    log_.ownLinef(logtext::kPollNG, errno);
    return;
  }
  listening_ = true;
  if (hangup.valid()) poller_.add(hangup.get(), kHangupKey);
  for (size_t i = slots_.size(); i > 0; --i) free_.push_back(i - 1);

  plat::Poller::Event events[64];
  for (;;) {
    int n = poller_.wait(events, 64, nextTimeoutMs(plat::monotonicMs()));
    if (n < 0) {
      log_.ownLinef(logtext::kPollWaitNG, errno);
      return;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[i].key;
      if (key == kListenerKey) {
        if (acceptAll() != Step::kGoOn) return;
      } else if (key == kHangupKey) {
        plat::consumeHangup(hangup);
        if (!log_.reopen()) log_.ownLinef(logtext::kReopenNG, errno);
      } else if (readFrom(static_cast<size_t>(key - kFirstSlotKey)) != Step::kGoOn) {
        return;
      }
    }
    dropExpired(plat::monotonicMs());
    if (!listening_ && !free_.empty()) {
      listening_ = poller_.add(listener_->get(), kListenerKey);
    }
  }
}

// Takes every waiting connection, as long as there is room to read it. A
// writer has normally sent its record by the time it is accepted, so each
// connection is read at once and only goes into the poll set when its
// record is not all there yet.
Receiver::Step Receiver::acceptAll() {
  // A bounded batch, then back to the poll: a burst that outruns the
  // receiver (each accept asks the kernel for the writer's account) must
  // not hold back a SIGHUP or the other connections' records. The listener
  // is reported again while connections wait.
  for (int batch = 0; batch < kAcceptBatch; ++batch) {
    if (free_.empty()) break;
    plat::Fd conn;
    switch (plat::acceptPending(*listener_, conn)) {
      case plat::AcceptResult::kNone:
        return Step::kGoOn;
      case plat::AcceptResult::kFailed:
        log_.ownLinef(logtext::kAcceptNG, errno);
        return Step::kFailed;
      case plat::AcceptResult::kAccepted:
        break;
    }
    const size_t slot = free_.back();
    Incoming& in = slots_[slot];
    if (!in.record) {
      in.record.reset(new (std::nothrow) char[kRecordBufSize]);
      if (!in.record) {
        log_.ownLine(logtext::kRecordBufferNG);
        continue;  // closes this connection; the writer's record is lost
      }
    }
    free_.pop_back();
    in.conn = std::move(conn);
    in.deadline = plat::monotonicMs() + deadlineMs_;
    in.have = 0;
    in.length = -1;
    in.peerKnown = plat::tcpPeerUid(in.conn, in.peer);
    if (!in.peerKnown) in.peer = static_cast<uid_t>(-1);
    switch (readFrom(slot)) {
      case Step::kStop:
        return Step::kStop;
      case Step::kFailed:
        return Step::kFailed;
      case Step::kGoOn:
        break;
    }
    if (!in.conn.valid()) continue;
    in.polled = poller_.add(in.conn.get(), kFirstSlotKey + slot);
    if (!in.polled) {
      log_.ownLinef(logtext::kPollAddNG, errno);
      drop(slot, nullptr);  // the writer's record is lost
    }
  }
  if (!free_.empty()) return Step::kGoOn;  // the batch is done; more next round
  // Full: the rest wait in the listen queue until a slot frees.
  poller_.remove(listener_->get());
  listening_ = false;
  return Step::kGoOn;
}

Receiver::Step Receiver::readFrom(size_t slot) {
  Incoming& in = slots_[slot];
  for (;;) {
    const size_t whole = in.length < 0 ? zel::kLogRecordMax : zel::kLogLengthDigits + static_cast<size_t>(in.length);
    long r = plat::receiveSome(in.conn.get(), in.record.get() + in.have, whole - in.have);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::kGoOn;
    if (r <= 0) {
      // Closed early or broken: the record is incomplete, so none of it is written.
      drop(slot, in.have < zel::kLogLengthDigits ? logtext::kLengthReceiveNG : logtext::kBodyReceiveNG);
      return Step::kGoOn;
    }
    in.have += static_cast<size_t>(r);
    if (in.have < zel::kLogLengthDigits) continue;
    if (in.length < 0) {
      char digits[zel::kLogLengthDigits + 1] = {};
      std::memcpy(digits, in.record.get(), zel::kLogLengthDigits);
      // A header "99999___" stops us too; the rest of it is not looked at.
      const bool stop = std::memcmp(digits, zel::kLogStopRecord, zel::kLogLengthDigits) == 0;
      if (!admitted(slot, stop)) return Step::kGoOn;
      if (stop) {
        log_.ownLine(zel::kLogStopText);
        return Step::kStop;
      }
      in.length = bodyLength(digits);
      if (in.length < 0) {
        drop(slot, logtext::kBodyReceiveNG);
        return Step::kGoOn;
      }
    }
    if (in.have >= zel::kLogLengthDigits + static_cast<size_t>(in.length)) {
      finish(slot);
      return Step::kGoOn;
    }
  }
}

// The stop record needs the installation's account (or root); a record
// needs an account of this receiver's writers or the database server's. A refused writer's
// connection is closed unread, with one line per account and minute.
bool Receiver::admitted(size_t slot, bool stopRecord) {
  Incoming& in = slots_[slot];
  // Records: the writers of this log, and the database server's account on
  // either log (the CSV module's records go to the application log).
  if (stopRecord ? policy_.allows(in.peer, zel::Right::kAdmin)
                 : policy_.allows(in.peer, kRecordRight) || policy_.allows(in.peer, zel::Right::kDatabase)) {
    return true;
  }
  if (refusals_.shouldLog(in.peer, kPort, plat::unixTime32())) {
    const char* what = stopRecord ? zel::kLogStopRecord : "record";
    if (in.peerKnown) {
      log_.ownLinef(accesstext::kRefused, static_cast<unsigned>(in.peer), static_cast<unsigned>(kPort), what);
    } else {
      log_.ownLinef(accesstext::kRefusedUnknownPeer, static_cast<unsigned>(kPort), what);
    }
  }
  drop(slot, nullptr);
  return false;
}

void Receiver::finish(size_t slot) {
  Incoming& in = slots_[slot];
  log_.recordLine(in.record.get() + zel::kLogLengthDigits, static_cast<size_t>(in.length));
  drop(slot, nullptr);
}

void Receiver::drop(size_t slot, const char* why) {
  Incoming& in = slots_[slot];
  if (why != nullptr) log_.ownLine(why);
  if (in.polled) poller_.remove(in.conn.get());
  in.polled = false;
  in.conn.reset();
  in.have = 0;
  in.length = -1;
  free_.push_back(slot);
}

void Receiver::dropExpired(int64_t now) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Incoming& in = slots_[i];
    if (!in.conn.valid() || in.deadline > now) continue;
    if (in.have < zel::kLogLengthDigits) {
      log_.ownLinef(logtext::kLengthReceiveLate, deadlineMs_);
    } else {
      log_.ownLinef(logtext::kBodyReceiveLate, deadlineMs_);
    }
    drop(i, nullptr);
  }
}

int Receiver::nextTimeoutMs(int64_t now) const {
  int64_t next = -1;
  for (const Incoming& in : slots_) {
    if (in.conn.valid() && (next < 0 || in.deadline < next)) next = in.deadline;
  }
  if (next < 0) return -1;
  return next <= now ? 0 : static_cast<int>(next - now + 1);
}

// false: the receiver could not start.
bool run() {
  std::string root;
  if (!plat::installRoot(root)) return false;
  // Before anything else, so a SIGHUP never ends us.
  plat::Fd hangup;
  (void)plat::hangupDescriptor(hangup);
  LogFile log;
  if (!log.open(plat::homePath(root, kFile), kName)) return false;
  log.ownLine(zel::kLogStartText);

  plat::Fd listener;
  if (!plat::tcpSocket(listener)) {
    log.ownLinef(logtext::kSocketNG, errno);
    return false;
  }
  if (!plat::bindLoopback(listener, kPort)) {
    log.ownLinef(logtext::kBindNG, errno);
    return false;
  }
  if (!plat::listenOn(listener, kListenBacklog)) {
    log.ownLinef(logtext::kListenNG, errno);
    return false;
  }
  // Read once: the accounts that may write and stop are fixed for the run.
  zel::access::Policy policy;
  std::vector<std::string> warnings;
  if (!policy.load(root, &warnings)) {
    log.ownLinef(accesstext::kRootOwnerNG, errno);
    policy.set(0, {}, {});
  }
  for (const std::string& w : warnings) log.ownLinef(accesstext::kAccessFileWarning, zel::kAccessFileRel, w.c_str());
  Receiver receiver(log, plat::readDeadlineMs(), policy);
  receiver.serve(listener, hangup);
  return true;
}

}  // namespace
}  // namespace zel::logreceive

int main() { return zel::logreceive::run() ? zel::kExitOk : zel::kExitStartFailed; }
