#include "server.h"

#include <cerrno>

#include "local_socket.h"
#include "plat_file.h"
#include "plat_net.h"
#include "plat_path.h"
#include "plat_time.h"
#include "plat_unix.h"
#include "receiver_config.h"
#include "zel_logrecord.h"
#include "zel_logtext_logreceive.h"

namespace zel::logreceive {

namespace {

namespace logtext = zel::logtext::logreceive;

constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kHangupKey = 1;
constexpr uint64_t kLocalListenerKey = 2;
constexpr uint64_t kFirstSlotKey = 3;
constexpr int kEventsPerWait = 64;

}  // namespace

Server::Server(LogFile& log, int deadlineMs, const zel::access::Policy& policy)
    : log_(log), deadlineMs_(deadlineMs), gate_(policy, kPort), slots_(kMaxOpenRecords) {}

bool Server::listen() {
  if (!plat::tcpSocket(listener_)) {
    log_.ownLinef(logtext::kSocketNG, errno);
    return false;
  }
  if (!plat::bindLoopback(listener_, kPort)) {
    log_.ownLinef(logtext::kBindNG, errno);
    return false;
  }
  if (!plat::listenOn(listener_, kListenBacklog)) {
    log_.ownLinef(logtext::kListenNG, errno);
    return false;
  }
  // After the port: a second receiver has failed at bind by now, so it
  // never takes the socket of the one that runs.
  // Never fatal: the port serves alone. EAFNOSUPPORT: a system without Unix
  // sockets, nothing to report.
  if (!zel::access::listenLocal(kPort, kListenBacklog, local_, localPath_)) {
    if (errno != EAFNOSUPPORT) log_.ownLinef(logtext::kLocalSocketNG, errno, localPath_.c_str());
    localPath_.clear();
  }
  std::string root;
  if (plat::installRoot(root)) lostPath_ = plat::homePath(root, kLostFile);
  // Counts are per run; none is written until a writer reports one.
  if (!lostPath_.empty()) (void)plat::removeFile(lostPath_);
  return true;
}

void Server::writeLostCount() {
  if (lostPath_.empty()) return;
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%lu\n", lostTotal_);
  if (!plat::replaceFileWhole(lostPath_, std::string_view(text, static_cast<size_t>(n)), 0644)) {
    log_.ownLinef(logtext::kLostFileNG, errno, lostPath_.c_str());
  }
}

void Server::noteLost(const Connection& in) {
  lostTotal_ += in.lostCount();
  log_.ownLinef(logtext::kRecordsLost, in.lostCount(), static_cast<unsigned>(in.writer().account));
  writeLostCount();
}

void Server::serve(plat::Fd& hangup) {
  serveLoop(hangup);
  if (!localPath_.empty()) plat::unixUnlinkListener(localPath_.c_str());
}

void Server::serveLoop(plat::Fd& hangup) {
  if (!poller_.open() || !plat::setNonBlocking(listener_) || !poller_.add(listener_.get(), kListenerKey)) {
    log_.ownLinef(logtext::kPollNG, errno);
    return;
  }
  if (local_.valid() && (!plat::setNonBlocking(local_) || !poller_.add(local_.get(), kLocalListenerKey))) {
    log_.ownLinef(logtext::kPollNG, errno);
    local_.reset();
  }
  listening_ = true;
  // Without it the file is not opened again on SIGHUP; records still land.
  if (hangup.valid() && !poller_.add(hangup.get(), kHangupKey)) log_.ownLinef(logtext::kPollNG, errno);
  for (size_t i = slots_.size(); i > 0; --i) free_.push_back(i - 1);

  plat::Poller::Event events[kEventsPerWait];
  for (;;) {
    int n = poller_.wait(events, kEventsPerWait, nextTimeoutMs(plat::monotonicMs()));
    if (n < 0) {
      log_.ownLinef(logtext::kPollWaitNG, errno);
      return;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[i].key;
      if (key == kListenerKey || key == kLocalListenerKey) {
        if (acceptAll(key == kListenerKey ? listener_ : local_) != Step::kGoOn) return;
      } else if (key == kHangupKey) {
        plat::consumeHangup(hangup);
        if (!log_.reopen()) log_.ownLinef(logtext::kReopenNG, errno);
      } else if (readFrom(static_cast<size_t>(key - kFirstSlotKey)) != Step::kGoOn) {
        return;
      }
    }
    dropExpired(plat::monotonicMs());
    if (!listening_ && !free_.empty()) {
      listening_ = poller_.add(listener_.get(), kListenerKey);
      if (local_.valid()) (void)poller_.add(local_.get(), kLocalListenerKey);
    }
  }
}

// Takes every waiting connection, as long as there is room to read it. A
// writer has normally sent its record by the time it is accepted, so each
// connection is read at once and only goes into the poll set when its
// record is not all there yet.
Server::Step Server::acceptAll(const plat::Fd& listener) {
  // A bounded batch, then back to the poll: a burst that outruns the
  // receiver (each accept asks the kernel for the writer's account) must
  // not hold back a SIGHUP or the other connections' records. The listener
  // is reported again while connections wait.
  for (int batch = 0; batch < kAcceptBatch; ++batch) {
    if (free_.empty()) break;
    plat::Fd conn;
    switch (plat::acceptPending(listener, conn)) {
      case plat::AcceptResult::kNone:
        return Step::kGoOn;
      case plat::AcceptResult::kFailed:
        log_.ownLinef(logtext::kAcceptNG, errno);
        return Step::kFailed;
      case plat::AcceptResult::kAccepted:
        break;
    }
    const size_t slot = free_.back();
    Connection& in = slots_[slot];
    if (!in.begin(std::move(conn), plat::monotonicMs() + deadlineMs_)) {
      log_.ownLine(logtext::kRecordBufferNG);
      continue;  // the connection is closed; the writer's record is lost
    }
    if (!in.mayWrite(gate_, log_)) {
      in.end();
      continue;
    }
    free_.pop_back();
    const Step step = readFrom(slot);
    if (step != Step::kGoOn) return step;
    if (!in.active()) continue;
    in.polled = poller_.add(in.socket().get(), kFirstSlotKey + slot);
    if (!in.polled) {
      log_.ownLinef(logtext::kPollAddNG, errno);
      drop(slot, nullptr);  // the writer's record is lost
    }
  }
  if (!free_.empty()) return Step::kGoOn;  // the batch is done; more next round
  // Full: the rest wait in the listen queues until a slot frees.
  poller_.remove(listener_.get());
  if (local_.valid()) poller_.remove(local_.get());
  listening_ = false;
  return Step::kGoOn;
}

Server::Step Server::readFrom(size_t slot) {
  Connection& in = slots_[slot];
  for (;;) {
    const int64_t recordDeadline = plat::monotonicMs() + deadlineMs_;
    switch (in.readAvailable(gate_, log_, recordDeadline)) {
      case ReadOutcome::kWaiting:
        return Step::kGoOn;
      case ReadOutcome::kRecord:
        log_.recordLine(in.body(), in.bodyLength());
        if (!in.kept()) {
          drop(slot, nullptr);
          return Step::kGoOn;
        }
        in.next(recordDeadline);
        continue;
      case ReadOutcome::kLost:
        noteLost(in);
        in.next(recordDeadline);
        continue;
      case ReadOutcome::kStop:
        log_.ownLine(zel::kLogStopText);
        return Step::kStop;
      case ReadOutcome::kRefused:
      case ReadOutcome::kEnded:
        drop(slot, nullptr);
        return Step::kGoOn;
      case ReadOutcome::kClosed:
        drop(slot, in.lengthReceived() ? logtext::kBodyReceiveNG : logtext::kLengthReceiveNG);
        return Step::kGoOn;
      case ReadOutcome::kBadLength:
        drop(slot, logtext::kBodyReceiveNG);
        return Step::kGoOn;
    }
  }
}

void Server::drop(size_t slot, const char* why) {
  Connection& in = slots_[slot];
  if (why != nullptr) log_.ownLine(why);
  if (in.polled) poller_.remove(in.socket().get());
  in.end();
  free_.push_back(slot);
}

void Server::dropExpired(int64_t now) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Connection& in = slots_[i];
    if (!in.active() || in.deadline() > now) continue;
    log_.ownLinef(in.lengthReceived() ? logtext::kBodyReceiveLate : logtext::kLengthReceiveLate, deadlineMs_);
    drop(i, nullptr);
  }
}

int Server::nextTimeoutMs(int64_t now) const {
  int64_t next = -1;
  for (const Connection& in : slots_) {
    if (in.active() && (next < 0 || in.deadline() < next)) next = in.deadline();
  }
  if (next < 0) return -1;
  return next <= now ? 0 : static_cast<int>(next - now + 1);
}

}  // namespace zel::logreceive
