// The table of the 100 sessions of zelEscort, and the hand-over of a
// connection to the session thread of an entry.
//
// Design: every entry has a session thread of its own, started once at
// start-up and kept; it sleeps until the listener hands it a connection,
// serves it, frees the entry and sleeps again. The session-table lock guards
// `inUse` and the connection being handed over of every entry, and every use
// of the zelJobSem creator handle (a session's release after queueing, and
// the close at the stop), and nothing else; no other lock is taken while it
// is held. The only waits under it are the listener's wait for a free entry
// and a session thread's wait for its next connection (condition variables,
// which release it while asleep); freeing an entry and handing over a
// connection wake them at once. An entry's message and copy buffers belong
// to the thread that serves the entry. The table keeps the creator handles
// of zelJobSem and of the session events "SES%05d", and a second handle of
// each session event that the session waits on: the stop closes the creator
// handles (which removes the names) while a session may still wait on its
// own mapping.
#ifndef SESSION_TABLE_H
#define SESSION_TABLE_H

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "arrival.h"
#include "plat_fd.h"
#include "plat_sync.h"
#include "zel_objects.h"

namespace escort {

class SessionTable {
 public:
  static constexpr int kCount = zel::kSessionCount;

  // Allocates the message and copy buffers; false (errno set) when memory
  // is short.
  bool allocateBuffers();
  // Creates zelJobSem; false with errno.
  bool createJobSemaphore();
  // Creates the session event of every entry and opens the session's own
  // handle of it; false with errno and the failing session number in *failed.
  bool createSessionEvents(int* failed);

  // Takes the free entry with the lowest number; -1 when all are in use.
  int acquire();
  // Same, waiting for an entry to be freed while all are in use, at most
  // guardMs; -1 when the guard ran out.
  int acquireWaiting(int guardMs);
  // Frees an entry (after its connection is closed).
  void release(int session);
  int inUseCount();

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
  bool releaseJob();

  // At the stop: closes the creator handles, removing the names.
  void closeObjects();

 private:
  struct Entry {
    bool inUse = false;
    Arrival handedOver;  // a connection not yet taken by the session thread
    std::condition_variable connectionReady;
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<char[]> copy;
    plat::NamedEvent sessionEvent;  // creator handle
    plat::NamedEvent sessionWait;   // the session's own handle
  };
  Entry& entry(int session) { return entries_[static_cast<size_t>(session)]; }
  int takeLowestFree();

  std::mutex lock_;
  std::condition_variable freed_;
  plat::NamedSemaphore jobSemaphore_;
  std::array<Entry, kCount> entries_;
};

// "SES%05d" of a session number.
void sessionEventName(int session, char (&out)[16]);

}  // namespace escort

#endif
