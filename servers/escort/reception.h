// The reception of zelEscort: accepts clients, reads each one's message
// (header, and the payload of the commands that carry one) and hands it to a
// free session, all in one poll loop. A session is only given a connection
// whose message is all there (or has failed), so clients that send slowly
// or not at all hold no session: a request that arrives whole finds one
// free however many others trickle. Every message must be in within the
// read deadline from the accept; a connection that misses it goes to a
// session as a failed read (logged and answered "NG_ERR__" as before).
//
// The account at the other end is looked up at the accept, while the
// client is surely connected, and the connection takes one of the
// account's places on the port (a stranger holds a few at most; one more
// is closed at once, unread); a command it may not use is refused here,
// the connection closed without an answer. An unknown command, or a
// payload beyond the limit, is answered "NG_ERR__" here and its payload
// read away until the read deadline: it never takes a session. Nor does a
// stranger's message that failed (closed early or late): it is answered
// here. A stranger's lines about its connections are counted, not written
// each time (Gate::connectionLine).
//
// Waiting: a message that is in waits here, in its slot, oldest first, until
// a session is free for it (job requests get at most
// SessionTable::kJobSessionsMax sessions; other commands are handed over past
// job requests that wait). This is the only place a connection waits for a
// session. A job request has the queue wait (ZEL_QUEUE_WAIT_MS) from its
// accept to be taken by a worker: one still here when it runs out is answered
// "BUSY____" and closed; one whose client goes away meanwhile is dropped
// unserved. A freed session sets the table's event, which wakes the loop.
//
// Departures: while a session waits for the reply of a job request, the
// client's end is watched in the same poll set (watchClient); when the
// client has gone, the session is marked and its event set, so it takes its
// request back or has the call cancelled (cgi_request.cpp). A client that
// only shut its sending side down still owns its socket and is not gone.
//
// Both listeners (the port and its Unix socket) feed the same slots; a
// client of either is the same to everything after the accept.
//
// The parts it works with are handed to it (log, session table, the port's
// gate, the listener with the stop, the settings); it knows nothing of the
// server that owns it.
//
// Threads: run() is the listener thread's loop and alone touches the slots.
// watchClient(), unwatchClient() and clientGone() are called by session
// threads; the departure entries are guarded by their own lock, which is
// never held with another lock of the escort (the session's event is set
// under it; that takes no lock).
#ifndef ZEL_SERVERS_ESCORT_RECEPTION_H
#define ZEL_SERVERS_ESCORT_RECEPTION_H

#include "plat_ids.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "admission.h"
#include "arrival.h"
#include "client_watch.h"
#include "escort_log.h"
#include "escort_settings.h"
#include "listener.h"
#include "plat_fd.h"
#include "plat_poll.h"
#include "session_table.h"
#include "zel_message.h"
#include "zel_objects.h"

namespace zel::escort {

class Reception final : public ClientWatch {
 public:
  // Connections being read plus those waiting for a session, at most.
  // Beyond it further clients wait in the listen queue.
  static constexpr size_t kMaxHeld = 1024;

  Reception(EscortLog& log, SessionTable& table, zel::access::Gate& gate, Listener& listener, const Settings& settings);
  // Serves the listener until it fails (the stop shuts it down); false when
  // the loop could not be set up (logged).
  [[nodiscard]] bool run();

  // From session threads (client_watch.h).
  void watchClient(int session, const plat::Fd& client) override;
  void unwatchClient(int session) override;
  void forgetClient(int session) override;
  [[nodiscard]] bool clientGone(int session) const override {
    return departures_[static_cast<size_t>(session)].gone.load();
  }

 private:
  // kDraining: answered at once ("NG_ERR__"), the announced payload read away.
  enum class State { kFree, kReading, kWaiting, kDraining };
  struct Slot {
    State state = State::kFree;
    Arrival arrival;
    int64_t deadline = 0;  // reading: the read deadline; waiting job request: the queue wait's end
    size_t have = 0;       // header bytes, then header and payload bytes
    size_t want = 0;       // the bytes that make the message whole
    bool job = false;      // a job request read whole
    bool polled = false;   // the client's end is in the poll set
  };
  struct Departure {
    uint32_t generation = 0;
    const plat::Fd* client = nullptr;  // watched, or null
    // The session's connection as registered (a one-shot hang-up watch
    // that its next request arms again), or -1.
    int registered = -1;
    std::atomic<bool> gone{false};
  };
  enum class Step { kGoOn, kEnd };
  [[nodiscard]] Step acceptAll(plat::Fd& listener);
  void readFrom(size_t slot);
  // The header is in: refused, whole, or the payload still to come.
  void headerDone(size_t slot);
  [[nodiscard]] bool admitted(const Slot& r, const zel::MessageHeader& h);
  // The message is whole or has failed: it waits for a session.
  void finish(size_t slot, Arrival::Read how);
  void release(size_t slot);
  void expire(int64_t now);
  // Gives waiting messages to free sessions, oldest first; answers job
  // requests whose queue wait has run out.
  void handOver(int64_t now);
  void answerBusy(size_t slot, int64_t now);
  void answerError(size_t slot, long announced);
  // A stranger's failed read: answered "NG_ERR__" here, without a session.
  void answerStrangerFailure(size_t slot, Arrival::Read how);
  // A line about one client's connection (counted for a stranger).
  void connectionLine(const Slot& r, zel::access::Repeated kind, const char* line);
  void drain(size_t slot);
  void waitingClientEnded(size_t slot);
  void sessionClientEnded(uint64_t key);
  [[nodiscard]] int nextTimeoutMs(int64_t now) const;
  void listenAgainIfRoom();

  EscortLog& log_;
  SessionTable& table_;
  zel::access::Gate& gate_;
  Listener& listener_;
  const int deadlineMs_;
  const int queueWaitMs_;
  plat::Poller poller_;
  bool listening_ = false;
  std::vector<Slot> slots_;
  std::vector<size_t> free_;
  std::deque<size_t> waiting_;  // slots with a message waiting for a session, oldest first
  int64_t fullLoggedMs_ = -1;   // the last "session full" line
  mutable std::mutex departureLock_;
  std::array<Departure, zel::kSessionCount> departures_;
};

}  // namespace zel::escort

#endif
