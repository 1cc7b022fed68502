// "CGI_REQ_": queue the job request text, wake the dispatcher, wait for the
// reply record of this session and return its text.
//
// Locks: zelShmSem (cross-process) only around the queue operations — the
// purge and the add in one hold, the fetch in another — never while waiting
// for the reply; the session-table lock only inside releaseJob(). The
// session uses handles of zelShmSem and of its session event that were
// opened once at start-up and stay open (server.h, session_table.h).
//
// Pairing: a request and its reply are paired by the session number alone.
// A reply that an earlier request of this session number left behind (its
// fetch failed) would be fetched first, so before queueing, in the same
// hold of zelShmSem, every reply still waiting for this session is removed
// and a stale signal of the session event is cleared.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "escort_config.h"
#include "plat_sync.h"
#include "server.h"
#include "session_io.h"
#include "session_table.h"
#include "zel_objects.h"
#include "zel_shm.h"
#include "zel_shmcom.h"

namespace escort {

namespace {

struct Fetched {
  int32_t slot[zel::kShmSlotWords];
  int32_t length = 0;
  int32_t session = 0;
  int32_t slotIndex = 0;
  int32_t waiting = 0;
};

int32_t fetchReply(int session, char* copy, Fetched& out) {
  char* text = copy;
  return zelShmRecordGet(session, zel::kGetFetch, out.slot, &out.length, &text, &out.session, &out.slotIndex,
                         &out.waiting);
}

// Under zelShmSem: removes the replies still waiting for this session.
void purgeStaleReplies(SessionIo& io, char* copy) {
  Fetched stale;
  while (fetchReply(io.session, copy, stale) == 0) {
    io.log.writef(kNameSession, "stale reply removed session[%d] slot[%d]", io.session, stale.slotIndex);
  }
}

// "NG_ERR__"; a failed send is logged as "msgSend() NG<sendSite>".
// The system error code of a failed wait; a wait that ran out of time has
// none of its own.
int waitError(plat::WaitResult r) { return r == plat::WaitResult::kTimeout ? ETIMEDOUT : errno; }

void replyError(SessionIo& io, int sendSite) {
  if (!io.sendError()) io.log.writef(kNameSession, "msgSend() NG%d session[%d]", sendSite, io.session);
}

}  // namespace

void serveCgiRequest(SessionIo& io) {
  plat::NamedSemaphore& shmSem = io.server.shmLock();
  plat::NamedEvent& sessionEvent = io.server.table().sessionWait(io.session);
  if (!io.receivePayload()) {
    io.log.writef(kNameSession, "msgReceive() NG4 session[%d]", io.session);
    io.sendError();
    return;
  }
  char* copy = io.server.table().copyBuffer(io.session);

  if (plat::WaitResult w = shmSem.wait(kShmSemWaitMs); w != plat::WaitResult::kSignaled) {
    io.log.writef(kNameSession, "WaitForSingleObject() NG1[%d]", waitError(w));
    replyError(io, 5);
    return;
  }
  purgeStaleReplies(io, copy);
  while (sessionEvent.wait(0) == plat::WaitResult::kSignaled) {
  }
  int32_t waiting = 0;
  int32_t added = zelShmRecordAdd(io.buffer, static_cast<int32_t>(io.length), zel::kAddRequest, 0, io.session,
                                  &waiting);
  shmSem.release();
  if (added != 0) {
    io.log.writef(kNameSession, "zelShmRecordAdd() NG session[%d]", io.session);
    replyError(io, 5);
    return;
  }

  // At its maximum the count is not lost work: the request stays queued and
  // is taken with a later count.
  if (!io.server.table().releaseJob()) {
    io.log.writef(kNameSession, "ReleaseSemaphore() NG[%d] semCount[%ld] session[%d]", errno, 0L, io.session);
  }

  // Without limit: a stored procedure may run long, and a request whose
  // reply never comes keeps its session until the server ends.
  if (sessionEvent.wait(plat::kWaitForever) != plat::WaitResult::kSignaled) {
    io.log.writef(kNameSession, "WaitForSingleObject() NG3[%d] session[%d]", errno, io.session);
    replyError(io, 7);
    return;
  }
  if (plat::WaitResult w = shmSem.wait(kShmSemWaitMs); w != plat::WaitResult::kSignaled) {
    io.log.writef(kNameSession, "WaitForSingleObject() NG2[%d]", waitError(w));
    replyError(io, 7);
    return;
  }
  // Zero-filled, so the bytes after a text's first zero byte are defined.
  std::memset(copy, 0, zel::kQueueTextBufSize);
  Fetched reply;
  int32_t fetched = fetchReply(io.session, copy, reply);
  shmSem.release();
  if (fetched != 0) {
    io.log.writef(kNameSession, "zelShmRecordGet() NG2 session[%d]", io.session);
    replyError(io, 7);
    return;
  }

  // The library never hands out a longer text; the bound keeps the copy
  // below inside both buffers whatever the slot says.
  size_t dataLength = reply.length < 0 ? 0 : static_cast<size_t>(reply.length);
  if (dataLength > zel::kQueueTextMax) dataLength = zel::kQueueTextMax;
  size_t textLength = std::strlen(copy);
  if (textLength < dataLength) {
    io.log.writef(kNameSession, "Length NG! session[%d] shmDLen[%d] strlen(shmDRec)[%d]", io.session,
                  static_cast<int>(dataLength), static_cast<int>(textLength));
  }
  std::memcpy(io.buffer + zel::kHeaderSize, copy, dataLength);
  if (!io.sendOk(io.buffer, dataLength)) io.log.writef(kNameSession, "msgSend() NG6 session[%d]", io.session);
}

}  // namespace escort
