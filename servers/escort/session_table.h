// The table of the 100 sessions of zelEscort.
//
// Design: the session-table lock guards `inUse` of every entry and every use
// of the zelJobSem creator handle (a session's release after queueing, and
// the close at the stop), and nothing else; no other lock is taken while it
// is held. An entry's message buffer belongs to the thread that took the
// entry. The table keeps the creator handles of zelJobSem and of the session
// events "SES%05d"; a session waits on a handle of its own that it opens by
// name, so the stop can close the creator handles (which removes the names)
// while a session still waits on its own mapping.
#ifndef SESSION_TABLE_H
#define SESSION_TABLE_H

#include <array>
#include <memory>
#include <mutex>

#include "plat_sync.h"
#include "zel_objects.h"

namespace escort {

class SessionTable {
 public:
  static constexpr int kCount = zel::kSessionCount;

  // Allocates the message buffers; false (errno set) when memory is short.
  bool allocateBuffers();
  // Creates zelJobSem; false with errno.
  bool createJobSemaphore();
  // Creates the session event of every entry; false with errno and the
  // failing session number in *failed.
  bool createSessionEvents(int* failed);

  // Takes the free entry with the lowest number; -1 when all are in use.
  int acquire();
  // Frees an entry (after its connection is closed).
  void release(int session);
  int inUseCount();

  // The entry's message buffer (zel::kMessageBufSize bytes); reused by every
  // connection of the entry and never cleared.
  char* buffer(int session) { return entries_[static_cast<size_t>(session)].buffer.get(); }

  // Releases zelJobSem by one under the table lock; false (errno set) when
  // the count is at its maximum or the semaphore is closed.
  bool releaseJob();

  // At the stop: closes the creator handles, removing the names.
  void closeObjects();

 private:
  struct Entry {
    bool inUse = false;
    std::unique_ptr<char[]> buffer;
    plat::NamedEvent sessionEvent;
  };
  std::mutex lock_;
  plat::NamedSemaphore jobSemaphore_;
  std::array<Entry, kCount> entries_;
};

// "SES%05d" of a session number.
void sessionEventName(int session, char (&out)[16]);

}  // namespace escort

#endif
