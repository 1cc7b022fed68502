// The table of the 100 sessions of zelEscort, and the hand-over of a
// connection to the session thread of an entry.
//
// Design: every entry has a session thread of its own, started once at
// start-up and kept; it sleeps until the reception hands it a connection,
// serves it, frees the entry and sleeps again. Job requests may hold at most
// kJobSessionsMax entries: the rest are kept for the other commands, so a
// status or a stop is served however many requests wait for a worker. The
// session-table lock guards `inUse`, `job` and the connection being handed
// over of every entry, and every use of the zelJobSem creator handle (a
// session's release after queueing, and the close at the stop), and nothing
// else; no other lock is taken while it is held. The only wait under it is a
// session thread's wait for its next connection (a condition variable,
// which releases it while asleep). Freeing an entry sets freedEvent(), which
// the reception polls, but only after an acquire found no entry for it: a
// request that finds a session costs the reception no wake-up at its end. An entry's message and copy buffers belong to
// the thread that serves the entry. The table keeps the creator handles of zelJobSem and of the session events
// "SES%05d", and a second handle of each session event that the session waits on: the stop closes the creator handles
// (which removes the names) while a session may still wait on its own mapping.
#ifndef ZEL_SERVERS_ESCORT_SESSION_TABLE_H
#define ZEL_SERVERS_ESCORT_SESSION_TABLE_H

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "arrival.h"
#include "plat_fd.h"
#include "plat_sync.h"
#include "plat_wait.h"
#include "zel_objects.h"

namespace zel::escort {

class SessionTable {
 public:
  static constexpr int kCount = zel::kSessionCount;
  static constexpr int kJobSessionsMax = zel::kJobSessionMax;

  // Allocates the message and copy buffers; false (errno set) when memory
  // is short.
  [[nodiscard]] bool allocateBuffers();
  // Creates zelJobSem; false with errno.
  [[nodiscard]] bool createJobSemaphore();
  // Creates the session event of every entry and opens the session's own
  // handle of it; false with errno and the failing session number in *failed.
  [[nodiscard]] bool createSessionEvents(int* failed);

  // Takes the free entry with the lowest number, for a job request when
  // `job` is true; -1 when none is free (for a job request: also when job
  // requests hold kJobSessionsMax entries), and the next release sets
  // freedEvent().
  [[nodiscard]] int acquire(bool job = false);
  // Frees an entry (after its connection is closed); sets freedEvent() when
  // an acquire has failed since the last time it was set.
  void release(int session);
  [[nodiscard]] int inUseCount();
  // Makes an acquired entry a kept connection's: true when it is one
  // already, or when fewer than `keepMax` entries are kept and the entry
  // holds, or can still take, one of the job requests' places (the entries
  // of status and stop are never kept). Its release ends it.
  [[nodiscard]] bool keep(int session, int keepMax);
  [[nodiscard]] int keptCount();
  // Set whenever an entry is freed; consumed by the reception.
  plat::FdEvent& freedEvent() { return freedEvent_; }

  // Gives an acquired entry its connection; its session thread takes it.
  void handOver(int session, Arrival arrival);
  // The session thread of an entry: waits without limit for its next
  // connection.
  Arrival nextConnection(int session);

  // The entry's message buffer (zel::kMessageBufSize bytes); reused by every
  // connection of the entry and never cleared.
  char* buffer(int session) { return entry(session).buffer.get(); }
  // The entry's copy buffer for queue texts (zel::kQueueTextBufSize bytes).
  char* copyBuffer(int session) { return entry(session).copy.get(); }
  // The session's own handle of its event, open for the life of the process.
  plat::NamedEvent& sessionWait(int session) { return entry(session).sessionWait; }

  // Releases zelJobSem by one under the table lock; false (errno set) when
  // the count is at its maximum or the semaphore is closed.
  [[nodiscard]] bool releaseJob();

  // At the stop: closes the creator handles, removing the names.
  void closeObjects();

 private:
  struct Entry {
    bool inUse = false;
    bool job = false;    // held by a job request, or by a kept connection
    bool kept = false;   // a kept connection's
    Arrival handedOver;  // a connection not yet taken by the session thread
    std::condition_variable connectionReady;
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<char[]> copy;
    plat::NamedEvent sessionEvent;  // creator handle
    plat::NamedEvent sessionWait;   // the session's own handle
  };
  Entry& entry(int session) { return entries_[static_cast<size_t>(session)]; }

  std::mutex lock_;
  int jobsInUse_ = 0;
  int kept_ = 0;
  bool starved_ = false;  // an acquire failed: the next release sets freedEvent_
  plat::FdEvent freedEvent_;
  plat::NamedSemaphore jobSemaphore_;
  std::array<Entry, kCount> entries_;
};

// "SES%05d" of a session number.
void sessionEventName(int session, char (&out)[16]);

}  // namespace zel::escort

#endif
