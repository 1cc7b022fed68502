#include "kept_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "command_rights.h"
#include "escort_config.h"
#include "plat_net.h"
#include "plat_time.h"

namespace zel::escort {

namespace {

// Idle past the bound: the end notice, then what the client may have sent
// in the same moment is read and dropped (never run: its sender learns so
// from the notice) until it closes or the linger passes.
void endIdle(SessionIo& io) {
  io.kept = false;
  (void)io.sendHeader(zel::kCmdKeepEnd);
  (void)plat::awaitPeerClose(io.client.get(), kKeepEndLingerMs);
}

// "NG_ERR__" for a message no session serves, and the connection's end;
// what the client still sends is read away first (bounded), so the answer
// is not lost to a reset.
NextMessage refuseWithError(SessionIo& io, const char* line) {
  io.log.write(kNameSession, line);
  io.kept = false;
  if (io.sendError()) (void)plat::awaitPeerClose(io.client.get(), io.parts.settings.readDeadlineMs);
  return NextMessage::kEnded;
}

}  // namespace

bool asksKeep(const Arrival& arrival) {
  if (arrival.read != Arrival::Read::kWhole) return false;
  zel::MessageHeader h;
  zel::parseHeader(arrival.header, h);
  return zel::isKeep(h) && !zel::isCommand(h, zel::kCmdFinish);
}

NextMessage awaitNextMessage(SessionIo& io, KeptInbox& in) {
  Arrival& a = io.arrival;
  a.payload.reset();
  a.payloadLength = 0;
  a.read = Arrival::Read::kWhole;
  const int fd = io.client.get();
  if (!in.bytes) {
    in.bytes.reset(new (std::nothrow) char[KeptInbox::kSize]);
    if (!in.bytes) {
      io.log.writef(kNameSession, logtext::kAllocNG, ENOMEM);
      return NextMessage::kEnded;
    }
  }
  // Bytes of it in already: the client sent it before our reply came.
  if (in.have == 0 && !plat::waitReadable(fd, io.parts.settings.keepIdleMs)) {
    if (errno == ETIMEDOUT) endIdle(io);
    return NextMessage::kEnded;
  }
  // The bounded waits of this message count from here, as from an accept.
  a.acceptedMs = plat::monotonicMs();
  const int64_t deadline = a.acceptedMs + io.parts.settings.readDeadlineMs;
  if (in.have == 0) {
    const long first = plat::receiveSome(fd, in.bytes.get(), KeptInbox::kSize);
    if (first <= 0) return NextMessage::kEnded;  // closed (or broken) between two messages
    in.have = static_cast<size_t>(first);
  }
  if (in.have < zel::kHeaderSize) {
    if (plat::receiveAllBy(fd, in.bytes.get() + in.have, zel::kHeaderSize - in.have, deadline) != 0) {
      a.read = Arrival::Read::kHeaderFailed;
      return NextMessage::kRead;
    }
    in.have = zel::kHeaderSize;
  }
  std::memcpy(a.header, in.bytes.get(), zel::kHeaderSize);
  const auto take = [&in](size_t n) {
    in.have -= n;
    if (in.have > 0) std::memmove(in.bytes.get(), in.bytes.get() + n, in.have);
  };
  zel::MessageHeader h;
  zel::parseHeader(a.header, h);
  if (!io.parts.gate.admit(a.peer, rightOf(h), h.command,
                           [&io](const char* line) { io.log.writef(kNameSession, "%s", line); })) {
    return NextMessage::kEnded;  // refused: closed unanswered
  }
  char line[kLogLineTextMax];
  if (!knownCommand(h)) {
    std::snprintf(line, sizeof line, logtext::kInvalidCommand, h.command);
    return refuseWithError(io, line);
  }
  take(zel::kHeaderSize);
  if (zel::isCommand(h, zel::kCmdFinish)) return NextMessage::kRead;  // its payload is never looked at
  const long length = zel::headerNumber(h.length);
  if (length > kPayloadMax) {
    std::snprintf(line, sizeof line, logtext::kLengthNG, length, io.session);
    return refuseWithError(io, line);
  }
  if (length == 0) return NextMessage::kRead;
  a.payload.reset(new (std::nothrow) char[static_cast<size_t>(length)]);
  if (!a.payload) {
    io.log.writef(kNameSession, logtext::kAllocNG, ENOMEM);
    return NextMessage::kEnded;
  }
  a.payloadLength = static_cast<size_t>(length);
  const size_t inHand = std::min(in.have, a.payloadLength);
  std::memcpy(a.payload.get(), in.bytes.get(), inHand);
  take(inHand);
  if (inHand < a.payloadLength &&
      plat::receiveAllBy(fd, a.payload.get() + inHand, a.payloadLength - inHand, deadline) != 0) {
    a.read = Arrival::Read::kPayloadFailed;
  }
  return NextMessage::kRead;
}

}  // namespace zel::escort
