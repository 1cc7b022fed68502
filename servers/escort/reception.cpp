#include "reception.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "escort_config.h"
#include "plat_error.h"
#include "plat_net.h"
#include "plat_peer.h"
#include "plat_time.h"
#include "server.h"
#include "zel_access.h"
#include "zel_limits.h"

namespace escort {

namespace {

constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kFirstSlotKey = 1;
// While the reception holds all it may, it looks this often whether the
// sessions have taken some (their hand-over does not wake the poll).
constexpr int kFullRecheckMs = 50;

// The right a command needs; anything unknown only earns an error answer.
zel::Right rightOf(const zel::MessageHeader& h) {
  if (zel::isCommand(h, zel::kCmdCgiRequest)) return zel::Right::kClient;
  if (zel::isCommand(h, zel::kCmdFinish) || zel::isCommand(h, zel::kCmdRecord)) return zel::Right::kAdmin;
  return zel::Right::kAnyone;
}

// The commands whose payload a session uses; their payload is read here.
// Any other (and a payload beyond the limit) is left to the session, which
// answers it without reading more than it drains.
bool payloadRead(const zel::MessageHeader& h, long length) {
  const bool carries = zel::isCommand(h, zel::kCmdStatus) || zel::isCommand(h, zel::kCmdRecord) ||
                       zel::isCommand(h, zel::kCmdCgiRequest);
  return carries && length >= 0 && length <= kPayloadMax;
}

}  // namespace

Reception::Reception(Server& server, int deadlineMs)
    : server_(server), deadlineMs_(deadlineMs), slots_(kMaxHeld) {}

bool Reception::run(plat::Fd& listener) {
  listener_ = &listener;
  if (!poller_.open() || !plat::setNonBlocking(listener) || !poller_.add(listener.get(), kListenerKey)) {
    server_.log().writef(kNameMain, "epoll NG[%d]", plat::lastError());
    return false;
  }
  listening_ = true;
  for (size_t i = slots_.size(); i > 0; --i) free_.push_back(i - 1);

  plat::Poller::Event events[64];
  for (;;) {
    int n = poller_.wait(events, 64, nextTimeoutMs(plat::monotonicMs()));
    if (n < 0) {
      server_.log().writef(kNameMain, "epoll_wait() NG[%d]", plat::lastError());
      return true;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].key == kListenerKey) {
        if (acceptAll() == Step::kEnd) return true;
      } else {
        readFrom(static_cast<size_t>(events[i].key - kFirstSlotKey));
      }
    }
    // The stop shut the listener down; while full, the listener is not in
    // the poll set, so its end is seen here.
    if (server_.listenerWoken()) return true;
    expire(plat::monotonicMs());
    listenAgainIfRoom();
  }
}

Reception::Step Reception::acceptAll() {
  while (!free_.empty() && held_.load() < kMaxHeld) {
    plat::Fd conn;
    switch (plat::acceptPending(*listener_, conn)) {
      case plat::AcceptResult::kNone:
        return Step::kGoOn;
      case plat::AcceptResult::kFailed:
        // A listener shut down by the stop fails without a line.
        if (!server_.stopping()) server_.log().writef(kNameMain, "accept() NG[%d]", plat::lastError());
        return Step::kEnd;
      case plat::AcceptResult::kAccepted:
        break;
    }
    if (server_.stopping()) continue;  // the server is ending: the client is closed unserved
    const size_t slot = free_.back();
    free_.pop_back();
    ++held_;
    Reading& r = slots_[slot];
    r = Reading{};
    r.arrival.client = std::move(conn);
    r.deadline = plat::monotonicMs() + deadlineMs_;
    r.want = zel::kHeaderSize;
    // Now, while the client is surely connected: a socket it has closed
    // leaves an orphan whose account the kernel no longer tells.
    r.arrival.peerKnown = plat::tcpPeerUid(r.arrival.client, r.arrival.peer);
    if (!r.arrival.peerKnown) {
      r.arrival.peer = static_cast<uid_t>(-1);
      r.peerError = plat::lastError();
    }
    // A client has normally sent its message by now: read at once, and
    // poll only for what is still missing.
    readFrom(slot);
    if (r.arrival.client.valid() && !poller_.add(r.arrival.client.get(), kFirstSlotKey + slot)) {
      finish(slot, Arrival::Read::kHeaderFailed);
    }
  }
  // Full: the rest wait in the listen queue until there is room again.
  poller_.remove(listener_->get());
  listening_ = false;
  return Step::kGoOn;
}

void Reception::readFrom(size_t slot) {
  Reading& r = slots_[slot];
  while (r.arrival.client.valid()) {
    const bool inHeader = r.have < zel::kHeaderSize;
    char* into = inHeader ? r.arrival.header + r.have : r.arrival.payload.get() + (r.have - zel::kHeaderSize);
    long n = plat::receiveSome(r.arrival.client.get(), into, r.want - r.have);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      finish(slot, inHeader ? Arrival::Read::kHeaderFailed : Arrival::Read::kPayloadFailed);
      return;
    }
    r.have += static_cast<size_t>(n);
    if (r.have < r.want) continue;
    if (inHeader) {
      headerDone(slot);
    } else {
      finish(slot, Arrival::Read::kWhole);
    }
  }
}

void Reception::headerDone(size_t slot) {
  Reading& r = slots_[slot];
  zel::MessageHeader h;
  zel::parseHeader(r.arrival.header, h);
  if (!admitted(r)) {
    release(slot);
    return;
  }
  const long length = zel::headerNumber(h.length);
  if (!payloadRead(h, length) || length == 0) {
    finish(slot, Arrival::Read::kWhole);
    return;
  }
  r.arrival.payload.reset(new (std::nothrow) char[static_cast<size_t>(length)]);
  if (!r.arrival.payload) {
    server_.log().writef(kNameMain, "malloc() NG[%d]", ENOMEM);
    release(slot);
    return;
  }
  r.arrival.payloadLength = static_cast<size_t>(length);
  r.want = zel::kHeaderSize + r.arrival.payloadLength;
}

// A refused client gets no answer at all: the connection is just closed.
// One line per account and minute, so a stranger cannot flood the log.
bool Reception::admitted(const Reading& r) {
  zel::MessageHeader h;
  zel::parseHeader(r.arrival.header, h);
  if (server_.policy().allows(r.arrival.peer, rightOf(h))) return true;
  if (server_.refusals().shouldLog(r.arrival.peer, zel::kPortEscort, plat::unixTime32())) {
    if (r.arrival.peerKnown) {
      server_.log().writef(kNameSession, "refused uid[%u] port[%u] command[%s]",
                           static_cast<unsigned>(r.arrival.peer), static_cast<unsigned>(zel::kPortEscort),
                           h.command);
    } else {
      server_.log().writef(kNameSession, "refused uid[unknown] err[%d] port[%u] command[%s]", r.peerError,
                           static_cast<unsigned>(zel::kPortEscort), h.command);
    }
  }
  return false;
}

// The message is whole or has failed: on to a session, which answers it.
void Reception::finish(size_t slot, Arrival::Read how) {
  Reading& r = slots_[slot];
  poller_.remove(r.arrival.client.get());  // harmless for one never added
  r.arrival.read = how;
  // The session serves it with blocking calls and a receive guard.
  (void)plat::setBlocking(r.arrival.client);
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    queue_.push_back(std::move(r.arrival));
  }
  queued_.notify_one();
  r = Reading{};
  free_.push_back(slot);
}

// Closed here, never handed on.
void Reception::release(size_t slot) {
  Reading& r = slots_[slot];
  poller_.remove(r.arrival.client.get());
  r = Reading{};
  free_.push_back(slot);
  --held_;
}

void Reception::expire(int64_t now) {
  if (free_.size() == slots_.size()) return;  // nothing being read
  for (size_t i = 0; i < slots_.size(); ++i) {
    Reading& r = slots_[i];
    if (!r.arrival.client.valid() || r.deadline > now) continue;
    finish(i, r.have < zel::kHeaderSize ? Arrival::Read::kHeaderFailed : Arrival::Read::kPayloadFailed);
  }
}

int Reception::nextTimeoutMs(int64_t now) const {
  int64_t next = -1;
  if (free_.size() != slots_.size()) {
    for (const Reading& r : slots_) {
      if (r.arrival.client.valid() && (next < 0 || r.deadline < next)) next = r.deadline;
    }
  }
  int wait = next < 0 ? -1 : next <= now ? 0 : static_cast<int>(next - now + 1);
  if (!listening_ && (wait < 0 || wait > kFullRecheckMs)) wait = kFullRecheckMs;
  return wait;
}

void Reception::listenAgainIfRoom() {
  if (listening_ || free_.empty() || held_.load() >= kMaxHeld) return;
  listening_ = poller_.add(listener_->get(), kListenerKey);
  // Connections that waited meanwhile are taken on the next poll: the
  // listener is reported readable at once (level-triggered).
}

Arrival Reception::takeArrival() {
  std::unique_lock<std::mutex> guard(queueLock_);
  queued_.wait(guard, [this] { return !queue_.empty(); });
  Arrival a = std::move(queue_.front());
  queue_.pop_front();
  --held_;
  return a;
}

}  // namespace escort
