#include "reception.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "command_rights.h"
#include "escort_config.h"
#include "plat_net.h"
#include "plat_peer.h"
#include "plat_time.h"
#include "plat_unix.h"
#include "zel_access.h"
#include "zel_limits.h"

namespace zel::escort {

namespace {

constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kFreedKey = 1;
constexpr uint64_t kLocalListenerKey = 2;
constexpr uint64_t kFirstSlotKey = 3;
// A session's client: the session in the low byte, its watch's generation
// above it, so an event of an earlier connection never marks the next one.
constexpr uint64_t kSessionKeyFlag = uint64_t{1} << 63;
uint64_t sessionKey(int session, uint32_t generation) {
  return kSessionKeyFlag | (static_cast<uint64_t>(generation) << 8) | static_cast<uint64_t>(session);
}

// Lines about a message no session has taken.
constexpr int kNoSession = -1;

// The client closed its socket, as opposed to only shutting its sending
// side down. A Unix socket tells at once: the peer's close shuts both
// directions (POLLHUP), its shutdown only ours to read (POLLRDHUP).
bool clientClosed(const plat::Fd& client) {
  return plat::isUnixSocket(client) ? plat::unixPeerClosed(client) : plat::tcpPeerClosed(client);
}

}  // namespace

Reception::Reception(EscortLog& log, SessionTable& table, zel::access::Gate& gate, Listener& listener,
                     const Settings& settings)
    : log_(log),
      table_(table),
      gate_(gate),
      listener_(listener),
      deadlineMs_(settings.readDeadlineMs),
      queueWaitMs_(settings.queueWaitMs),
      slots_(kMaxHeld) {}

bool Reception::run() {
  plat::Fd& listener = listener_.socket();
  plat::Fd& local = listener_.localSocket();
  if (!poller_.open() || !plat::setNonBlocking(listener) || !poller_.add(listener.get(), kListenerKey) ||
      (local.valid() && (!plat::setNonBlocking(local) || !poller_.add(local.get(), kLocalListenerKey))) ||
      !poller_.add(table_.freedEvent().fd(), kFreedKey)) {
    log_.writef(kNameMain, logtext::kPollNG, errno);
    return false;
  }
  listening_ = true;
  for (size_t i = slots_.size(); i > 0; --i) free_.push_back(i - 1);

  plat::Poller::Event events[64];
  for (;;) {
    int n = poller_.wait(events, 64, nextTimeoutMs(plat::monotonicMs()));
    if (n < 0) {
      log_.writef(kNameMain, logtext::kPollWaitNG, errno);
      return true;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[i].key;
      if (key == kListenerKey || key == kLocalListenerKey) {
        if (acceptAll(key == kListenerKey ? listener : local) == Step::kEnd) return true;
      } else if (key == kFreedKey) {
        // A failed read leaves the event set: the next wait reports it again.
        (void)table_.freedEvent().consume();
      } else if ((key & kSessionKeyFlag) != 0) {
        sessionClientEnded(key);
      } else {
        const size_t slot = static_cast<size_t>(key - kFirstSlotKey);
        if (slots_[slot].state == State::kReading) {
          readFrom(slot);
        } else if (slots_[slot].state == State::kDraining) {
          drain(slot);
        } else if (slots_[slot].state == State::kWaiting) {
          waitingClientEnded(slot);
        }
      }
    }
    // The stop shut the listener down; while full, the listener is not in
    // the poll set, so its end is seen here.
    if (listener_.woken()) return true;
    const int64_t now = plat::monotonicMs();
    expire(now);
    handOver(now);
    listenAgainIfRoom();
  }
}

Reception::Step Reception::acceptAll(plat::Fd& listener) {
  while (!free_.empty()) {
    plat::Fd conn;
    switch (plat::acceptPending(listener, conn)) {
      case plat::AcceptResult::kNone:
        return Step::kGoOn;
      case plat::AcceptResult::kFailed:
        // A listener shut down by the stop fails without a line.
        if (!listener_.stopping()) log_.writef(kNameMain, logtext::kAcceptNG, errno);
        return Step::kEnd;
      case plat::AcceptResult::kAccepted:
        break;
    }
    if (listener_.stopping()) continue;  // the server is ending: the client is closed unserved
    const size_t slot = free_.back();
    free_.pop_back();
    Slot& r = slots_[slot];
    r = Slot{};
    r.state = State::kReading;
    r.arrival.client = std::move(conn);
    r.arrival.acceptedMs = plat::monotonicMs();
    r.deadline = r.arrival.acceptedMs + deadlineMs_;
    r.want = zel::kHeaderSize;
    // Now, while the client is surely connected: a socket it has closed
    // leaves an orphan whose account the kernel no longer tells.
    r.arrival.peer = zel::access::identify(r.arrival.client);
    r.arrival.place = gate_.enter(r.arrival.peer, [this](const char* line) { log_.writef(kNameSession, "%s", line); });
    if (!r.arrival.place) {
      release(slot);  // over the account's bound: closed unread
      continue;
    }
    // A client has normally sent its message by now: read at once, and
    // poll only for what is still missing.
    readFrom(slot);
    if (r.state != State::kReading && r.state != State::kDraining) continue;
    r.polled = poller_.add(r.arrival.client.get(), kFirstSlotKey + slot);
    if (r.polled) continue;
    if (r.state == State::kReading) {
      finish(slot, Arrival::Read::kHeaderFailed);
    } else {
      release(slot);  // nobody waits for the rest of a message already answered
    }
  }
  // Full: the rest wait in the listen queues until there is room again.
  poller_.remove(listener_.socket().get());
  if (listener_.localSocket().valid()) poller_.remove(listener_.localSocket().get());
  listening_ = false;
  return Step::kGoOn;
}

void Reception::readFrom(size_t slot) {
  Slot& r = slots_[slot];
  while (r.state == State::kReading) {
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
  Slot& r = slots_[slot];
  zel::MessageHeader h;
  zel::parseHeader(r.arrival.header, h);
  if (!admitted(r, h)) {
    release(slot);
    return;
  }
  const long length = zel::headerNumber(h.length);
  char line[kLogLineTextMax];
  if (!knownCommand(h)) {
    std::snprintf(line, sizeof line, logtext::kInvalidCommand, h.command);
    connectionLine(r, zel::access::Repeated::kBadHeader, line);
    answerError(slot, length);
    return;
  }
  // Every known command but the stop carries a payload a session uses: it
  // is read here. The stop's is never looked at.
  const bool stop = zel::isCommand(h, zel::kCmdFinish);
  if (!stop && length > kPayloadMax) {
    std::snprintf(line, sizeof line, logtext::kLengthNG, length, kNoSession);
    connectionLine(r, zel::access::Repeated::kBadHeader, line);
    answerError(slot, length);
    return;
  }
  if (stop || length == 0) {
    finish(slot, Arrival::Read::kWhole);
    return;
  }
  r.arrival.payload.reset(new (std::nothrow) char[static_cast<size_t>(length)]);
  if (!r.arrival.payload) {
    log_.writef(kNameMain, logtext::kAllocNG, ENOMEM);
    release(slot);
    return;
  }
  r.arrival.payloadLength = static_cast<size_t>(length);
  r.want = zel::kHeaderSize + r.arrival.payloadLength;
}

// A refused client gets no answer at all: the connection is just closed.
// One line per account and minute, so a stranger cannot flood the log.
bool Reception::admitted(const Slot& r, const zel::MessageHeader& h) {
  return gate_.admit(r.arrival.peer, rightOf(h), h.command,
                     [this](const char* line) { log_.writef(kNameSession, "%s", line); });
}

void Reception::connectionLine(const Slot& r, zel::access::Repeated kind, const char* line) {
  gate_.connectionLine(r.arrival.peer, kind, line, [this](const char* text) { log_.writef(kNameSession, "%s", text); });
}

// The message is whole or has failed: it waits for a session, which answers
// it. A whole message's client is watched for its end from here on.
void Reception::finish(size_t slot, Arrival::Read how) {
  Slot& r = slots_[slot];
  if (how != Arrival::Read::kWhole && gate_.stranger(r.arrival.peer)) {
    answerStrangerFailure(slot, how);
    return;
  }
  r.arrival.read = how;
  r.state = State::kWaiting;
  zel::MessageHeader h;
  zel::parseHeader(r.arrival.header, h);
  r.job = how == Arrival::Read::kWhole && zel::isCommand(h, zel::kCmdCgiRequest);
  if (r.job) r.deadline = r.arrival.acceptedMs + queueWaitMs_;
  const int fd = r.arrival.client.get();
  const uint64_t key = kFirstSlotKey + slot;
  bool watched = false;
  if (how == Arrival::Read::kWhole) {
    watched = r.polled ? poller_.changeToHangup(fd, key) : poller_.addHangup(fd, key);
  }
  if (r.polled && !watched) poller_.remove(fd);
  r.polled = watched;
  waiting_.push_back(slot);
}

// Closed here, never handed on.
void Reception::release(size_t slot) {
  Slot& r = slots_[slot];
  if (r.polled) poller_.remove(r.arrival.client.get());
  if (r.state == State::kWaiting) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (*it == slot) {
        waiting_.erase(it);
        break;
      }
    }
  }
  r = Slot{};
  free_.push_back(slot);
}

void Reception::expire(int64_t now) {
  if (free_.size() + waiting_.size() == slots_.size()) return;  // nothing being read
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& r = slots_[i];
    if (r.state == State::kDraining && r.deadline <= now) release(i);
    if (r.state != State::kReading || r.deadline > now) continue;
    finish(i, r.have < zel::kHeaderSize ? Arrival::Read::kHeaderFailed : Arrival::Read::kPayloadFailed);
  }
}

void Reception::handOver(int64_t now) {
  bool sessionsLeft = true;  // for other commands
  bool jobSessionsLeft = true;
  bool full = false;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const size_t slot = *it;
    Slot& r = slots_[slot];
    int session = -1;
    if (r.job ? jobSessionsLeft : sessionsLeft) {
      session = table_.acquire(r.job);
      if (session < 0) {
        jobSessionsLeft = false;
        if (!r.job) sessionsLeft = false;
      }
    }
    if (session < 0) {
      full = true;
      if (r.job && r.deadline <= now) {
        it = waiting_.erase(it);
        answerBusy(slot, now);
        continue;
      }
      ++it;
      continue;
    }
    it = waiting_.erase(it);
    if (r.polled) poller_.remove(r.arrival.client.get());
    // Still non-blocking: the session's sends wait when they must
    // (plat::sendAll) and its one read, the drain, has a deadline.
    table_.handOver(session, std::move(r.arrival));
    r = Slot{};
    free_.push_back(slot);
  }
  // As before: a line when a client must wait for a session, at most one
  // per guard period.
  if (full && (fullLoggedMs_ < 0 || now - fullLoggedMs_ >= kSessionFullPauseMs)) {
    log_.write(kNameMain, logtext::kSessionsFull);
    fullLoggedMs_ = now;
  }
}

// The request never reached the queue: no worker can have it.
// An unknown command, or a payload beyond the limit, earns "NG_ERR__" at
// once, here: it never holds a session, so clients that announce such a
// message and then fall silent cannot take the sessions. The announced
// payload is then read away in this loop (so the answer is not lost to a
// reset) until it is all there, the client closes or the read deadline
// passes; nothing of it is kept.
void Reception::answerError(size_t slot, long announced) {
  Slot& r = slots_[slot];
  char reply[zel::kHeaderSize];
  zel::formatHeader(reply, zel::kCmdError, 0, 0);
  if (plat::sendAll(r.arrival.client.get(), reply, sizeof reply) != 0) {
    char line[kLogLineTextMax];
    std::snprintf(line, sizeof line, logtext::kInvalidCommandSendNG, kNoSession);
    connectionLine(r, zel::access::Repeated::kSendFailed, line);
    release(slot);
    return;
  }
  r.state = State::kDraining;
  r.have = 0;
  r.want = static_cast<size_t>(announced);
  drain(slot);
}

// The session's line and answer for a failed read, given here: the
// stranger's few connections take no session, not even to be turned away.
// The answer is 32 bytes on a connection nobody has written to; a client
// that is gone just misses it.
void Reception::answerStrangerFailure(size_t slot, Arrival::Read how) {
  Slot& r = slots_[slot];
  char line[kLogLineTextMax];
  if (how == Arrival::Read::kHeaderFailed) {
    std::snprintf(line, sizeof line, logtext::kHeaderReceiveNG, kNoSession);
  } else {
    std::snprintf(line, sizeof line, logtext::kStatusReceiveNG, kNoSession);
  }
  connectionLine(r, zel::access::Repeated::kEarlyClose, line);
  char reply[zel::kHeaderSize];
  zel::formatHeader(reply, zel::kCmdError, 0, 0);
  (void)plat::sendAll(r.arrival.client.get(), reply, sizeof reply);
  release(slot);
}

void Reception::drain(size_t slot) {
  Slot& r = slots_[slot];
  char sink[4096];
  while (r.have < r.want) {
    const long n = plat::receiveSome(r.arrival.client.get(), sink, std::min(sizeof sink, r.want - r.have));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more later, or the deadline
    if (n <= 0) break;
    r.have += static_cast<size_t>(n);
  }
  release(slot);
}

void Reception::answerBusy(size_t slot, int64_t now) {
  Slot& r = slots_[slot];
  if (r.polled) poller_.remove(r.arrival.client.get());
  char reply[zel::kHeaderSize];
  zel::formatHeader(reply, zel::kCmdBusy, 0, 0);
  if (plat::sendAll(r.arrival.client.get(), reply, sizeof reply) != 0) {
    log_.writef(kNameMain, logtext::kBusySendNG, errno);
  }
  log_.writef(kNameMain, logtext::kBusyNoSession, static_cast<long long>(now - r.arrival.acceptedMs));
  r = Slot{};
  free_.push_back(slot);
}

// A message waiting for a session whose client went away: nobody would read
// its answer, and a job request must not run for nobody.
void Reception::waitingClientEnded(size_t slot) {
  Slot& r = slots_[slot];
  if (!clientClosed(r.arrival.client)) {
    // Only its sending side is shut down: it waits on, unwatched (the
    // watch is level-triggered and would fire again at once).
    poller_.remove(r.arrival.client.get());
    r.polled = false;
    return;
  }
  if (r.job) {
    log_.writef(kNameMain, logtext::kGoneBeforeSession,
                static_cast<long long>(plat::monotonicMs() - r.arrival.acceptedMs));
  }
  release(slot);
}

void Reception::watchClient(int session, const plat::Fd& client) {
  std::lock_guard<std::mutex> guard(departureLock_);
  Departure& d = departures_[static_cast<size_t>(session)];
  ++d.generation;
  d.gone.store(false);
  const int fd = client.get();
  const uint64_t key = sessionKey(session, d.generation);
  // A kept connection's next request arms the registration again: one
  // change per request instead of an add and a remove.
  bool watched = d.registered == fd && poller_.rearmHangupOnce(fd, key);
  if (!watched) {
    // None yet on this connection (forgetClient ends each before its
    // close), or one the kernel no longer has: added anew.
    d.registered = -1;
    watched = poller_.addHangupOnce(fd, key);
    if (watched) d.registered = fd;
  }
  d.client = watched ? &client : nullptr;
}

// The registration rests armed: a report for it finds no client watched
// (or an older generation) and is dropped, and disarms it.
void Reception::unwatchClient(int session) {
  std::lock_guard<std::mutex> guard(departureLock_);
  departures_[static_cast<size_t>(session)].client = nullptr;
}

void Reception::forgetClient(int session) {
  std::lock_guard<std::mutex> guard(departureLock_);
  Departure& d = departures_[static_cast<size_t>(session)];
  if (d.registered >= 0) poller_.remove(d.registered);
  d.registered = -1;
  d.client = nullptr;
}

// Under the lock the session cannot close the connection, so the
// descriptor is still the client's.
void Reception::sessionClientEnded(uint64_t key) {
  const int session = static_cast<int>(key & 0xff);
  const auto generation = static_cast<uint32_t>((key & ~kSessionKeyFlag) >> 8);
  if (session >= zel::kSessionCount) return;
  std::lock_guard<std::mutex> guard(departureLock_);
  Departure& d = departures_[static_cast<size_t>(session)];
  if (d.client == nullptr || d.generation != generation) return;  // unwatched meanwhile
  // The report has disarmed the one-shot registration.
  const bool closed = clientClosed(*d.client);
  d.client = nullptr;
  if (!closed) return;  // only its sending side is shut down: still there
  d.gone.store(true);
  // The session's event is this process's own, open since the start: a set
  // on it cannot fail.
  (void)table_.sessionWait(session).set();
}

int Reception::nextTimeoutMs(int64_t now) const {
  int64_t next = -1;
  if (free_.size() != slots_.size()) {
    for (const Slot& r : slots_) {
      const bool timed =
          r.state == State::kReading || r.state == State::kDraining || (r.state == State::kWaiting && r.job);
      if (timed && (next < 0 || r.deadline < next)) next = r.deadline;
    }
  }
  return next < 0 ? -1 : next <= now ? 0 : static_cast<int>(next - now + 1);
}

void Reception::listenAgainIfRoom() {
  if (listening_ || free_.empty()) return;
  listening_ = poller_.add(listener_.socket().get(), kListenerKey);
  if (listening_ && listener_.localSocket().valid()) {
    // Should it fail, the port still serves; the Unix socket's clients
    // wait in its queue until the next time the reception is full.
    (void)poller_.add(listener_.localSocket().get(), kLocalListenerKey);
  }
  // Connections that waited meanwhile are taken on the next poll: the
  // listener is reported readable at once (level-triggered).
}

}  // namespace zel::escort
