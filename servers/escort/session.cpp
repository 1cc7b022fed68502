// Reading the command and the commands "D_STATUS", "D_RECORD", "FINISH__"
// and any other; "CGI_REQ_" is in cgi_request.cpp.
#include "session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "escort_config.h"
#include "escort_reply.h"
#include "kept_connection.h"
#include "plat_net.h"
#include "plat_time.h"
#include "session_io.h"
#include "zel_limits.h"
#include "zel_shm.h"

namespace zel::escort {

bool SessionIo::receivePayload() {
  if (arrival.read != Arrival::Read::kWhole || arrival.payloadLength != static_cast<size_t>(length)) return false;
  if (length > 0) std::memcpy(buffer, arrival.payload.get(), arrival.payloadLength);
  buffer[length] = '\0';
  return true;
}

bool SessionIo::sendHeader(const char* command) {
  char reply[zel::kHeaderSize];
  zel::formatHeader(reply, command, 0, session, kept ? zel::kReservedKeep : zel::kReservedField);
  replied = plat::sendAll(client.get(), reply, sizeof reply) == 0;
  return replied;
}

bool SessionIo::sendError() { return sendHeader(zel::kCmdError); }

bool SessionIo::sendOk(char* reply, size_t payloadLength) {
  zel::formatHeader(reply, zel::kCmdOk, static_cast<long>(payloadLength), session,
                    kept ? zel::kReservedKeep : zel::kReservedField);
  replied = plat::sendAll(client.get(), reply, zel::kHeaderSize + payloadLength) == 0;
  return replied;
}

namespace {

void serveStatus(SessionIo& io) {
  if (!io.receivePayload()) {
    io.log.writef(kNameSession, logtext::kStatusReceiveNG, io.session);
    io.sendError();
    return;
  }
  zel::shmq::StatusWords status;
  if (!io.parts.queue.readStatus(status)) {
    io.log.writef(kNameSession, logtext::kReadStatusNG, io.session);
    if (!io.sendError()) io.log.writef(kNameSession, logtext::kStatusErrorSendNG, io.session);
    return;
  }
  static_assert(zel::kHeaderSize + kStatusLineMax < zel::kMessageBufSize, "status line fits");
  size_t len = formatStatusLine(status.data(), io.buffer + zel::kHeaderSize, zel::kMessageBufSize - zel::kHeaderSize);
  if (!io.sendOk(io.buffer, len)) io.log.writef(kNameSession, logtext::kStatusSendNG, io.session);
}

// Slot `index` under zelShmSem, its text into `text` (kQueueTextBufSize
// bytes); false when the lock is not had or there is no such slot.
bool readRecord(SessionIo& io, long index, char* text, zel::shmq::QueueRecord& record) {
  auto held = io.parts.queue.hold(io.parts.settings.lockWaitMs);
  if (!held) return false;
  const int32_t slot = index > zel::kShmSlotCount ? zel::kShmSlotCount : static_cast<int32_t>(index);
  return held->read(slot, text, record) == zel::shmq::GetResult::kOk;
}

// The record text can be longer than the message buffer (numbers plus a
// text of the largest queued size), so it is built in a buffer of its own:
// header, numbers, then the text, which the queue copies in behind the room
// the numbers may take and which is moved up to meet them.
void serveRecord(SessionIo& io) {
  if (!io.receivePayload()) {
    io.log.writef(kNameSession, logtext::kRecordReceiveNG, io.session);
    io.sendError();
    return;
  }
  long index = parseSlotIndex(io.buffer);
  // One byte more than the numbers may take, for the terminator snprintf writes.
  constexpr size_t kTextAt = zel::kHeaderSize + kRecordNumbersMax + 1;
  constexpr size_t kReplySize = kTextAt + zel::kQueueTextBufSize;
  std::unique_ptr<char[]> reply(new (std::nothrow) char[kReplySize]());
  zel::shmq::QueueRecord record;
  if (!reply) {
    io.log.writef(kNameSession, logtext::kAllocNG, ENOMEM);
    return;
  }
  if (!readRecord(io, index, reply.get() + kTextAt, record)) {
    io.log.writef(kNameSession, logtext::kRecordReadNG, io.session);
    if (!io.sendError()) io.log.writef(kNameSession, logtext::kRecordErrorSendNG, io.session);
    return;
  }
  reply[kReplySize - 1] = '\0';
  size_t textLen = std::strlen(reply.get() + kTextAt);
  size_t numbers = formatRecordNumbers(record.slot.data(), reply.get() + zel::kHeaderSize, kRecordNumbersMax + 1);
  std::memmove(reply.get() + zel::kHeaderSize + numbers, reply.get() + kTextAt, textLen);
  if (!io.sendOk(reply.get(), numbers + textLen)) {
    io.log.writef(kNameSession, logtext::kRecordSendNG, io.session);
  }
}

// The stop: one stop order for the workers, one count for the dispatcher,
// then the end of the whole server. The areas vanish with this process, so
// it waits (bounded) until a worker has taken the stop order.
void serveFinish(SessionIo& io) {
  if (!io.parts.listener.beginStop()) return;  // a second "FINISH__" while stopping
  io.log.write(kNameSession, kStopLine);
  if (!io.parts.queue.addToCounter(zel::kControlStop, 1)) {
    io.log.writef(kNameSession, logtext::kMultiControlNG, io.session);
  }
  if (!io.parts.table.releaseJob()) {
    io.log.writef(kNameSession, logtext::kJobReleaseNG, errno, io.session);
  }
  io.parts.clientWatch.forgetClient(io.session);
  io.client.reset();
  int64_t deadline = plat::monotonicMs() + kStopHandOverWaitMs;
  zel::shmq::StatusWords status;
  while (plat::monotonicMs() < deadline && io.parts.queue.readStatus(status) && status[zel::kStatStopRequests] > 0) {
    plat::sleepMs(kStopHandOverPollMs);
  }
  io.parts.listener.wake();
}

// The reception has read the message and admitted its sender's command.
void serve(SessionIo& io) {
  if (io.arrival.read == Arrival::Read::kHeaderFailed) {
    io.log.writef(kNameSession, logtext::kHeaderReceiveNG, io.session);
    io.sendError();  // the peer may still read, or may be gone
    return;
  }
  zel::parseHeader(io.arrival.header, io.header);
  io.length = zel::headerNumber(io.header.length);

  if (zel::isCommand(io.header, zel::kCmdFinish)) return serveFinish(io);
  bool status = zel::isCommand(io.header, zel::kCmdStatus);
  bool record = zel::isCommand(io.header, zel::kCmdRecord);
  bool request = zel::isCommand(io.header, zel::kCmdCgiRequest);
  // The reception answers any other command, and a payload beyond the limit, itself.
  if (!status && !record && !request) return;
  if (status) return serveStatus(io);
  if (record) return serveRecord(io);
  serveCgiRequest(io);
}

}  // namespace

void runSession(const SessionParts& parts, int session, Arrival arrival) {
  plat::Fd client = std::move(arrival.client);
  SessionIo io{parts, parts.log, session, std::move(client), arrival, parts.table.buffer(session), {}, 0};
  // A kept connection's next message is read here, by the same thread: the
  // entry stays this connection's until it ends. A stranger is never kept:
  // its few connections must not hold entries between messages.
  KeptInbox inbox;
  for (;;) {
    io.kept =
        asksKeep(arrival) && !parts.gate.stranger(arrival.peer) && parts.table.keep(session, parts.settings.keepMax);
    io.replied = false;
    serve(io);
    if (!io.kept || !io.replied || parts.clientWatch.clientGone(session)) break;
    if (awaitNextMessage(io, inbox) == NextMessage::kEnded) break;
  }
  // The entry is free before the client sees the end of the connection, so
  // a client that connects again at once finds this entry free (lowest
  // number first). Only this thread serves the entry, so its next connection
  // waits until this close is done.
  parts.table.release(session);
  parts.clientWatch.forgetClient(session);
  io.client.reset();
}

}  // namespace zel::escort
