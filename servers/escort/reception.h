// The reception of zelEscort: accepts clients and reads each one's message
// (header, and the payload of the commands that carry one) in one poll
// loop, before any session is taken. A session is only given a connection
// whose message is all there (or has failed), so clients that send slowly
// or not at all hold no session: a request that arrives whole finds one
// free however many others trickle. Every message must be in within the
// read deadline from the accept; a connection that misses it goes to a
// session as a failed read (logged and answered "NG_ERR__" as before).
//
// The account at the other end is looked up at the accept, while the
// client is surely connected; a command it may not use is refused here,
// the connection closed without an answer.
//
// Threads: run() is the listener thread's loop; takeArrival() is called by
// the hand-over thread, which waits for a free session. The queue of
// arrivals between them is guarded by its own lock, which is never held
// with another.
#ifndef RECEPTION_H
#define RECEPTION_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "arrival.h"
#include "plat_fd.h"
#include "plat_poll.h"

namespace escort {

class Server;

class Reception {
 public:
  // Connections being read plus arrivals waiting for a session, at most.
  // Beyond it further clients wait in the listen queue.
  static constexpr size_t kMaxHeld = 1024;

  Reception(Server& server, int deadlineMs);
  // Serves the listener until it fails (the stop shuts it down); false when
  // the loop could not be set up (logged).
  bool run(plat::Fd& listener);
  // The oldest arrival; waits without limit for one.
  Arrival takeArrival();

 private:
  struct Reading {
    Arrival arrival;
    int64_t deadline = 0;
    size_t have = 0;       // header bytes, then header and payload bytes
    size_t want = 0;       // the bytes that make the message whole
    int peerError = 0;     // why the account could not be looked up
  };
  enum class Step { kGoOn, kEnd };
  Step acceptAll();
  void readFrom(size_t slot);
  // The header is in: refused, whole, or the payload still to come.
  void headerDone(size_t slot);
  bool admitted(const Reading& r);
  void finish(size_t slot, Arrival::Read how);
  void release(size_t slot);
  void expire(int64_t now);
  int nextTimeoutMs(int64_t now) const;
  void listenAgainIfRoom();

  Server& server_;
  const int deadlineMs_;
  plat::Poller poller_;
  plat::Fd* listener_ = nullptr;
  bool listening_ = false;
  std::vector<Reading> slots_;
  std::vector<size_t> free_;
  // Arrivals on their way to a session; counted in `held_` until taken.
  std::mutex queueLock_;
  std::condition_variable queued_;
  std::deque<Arrival> queue_;
  std::atomic<size_t> held_{0};
};

}  // namespace escort

#endif
