// A kept connection between two messages. Its session waits for the next
// message itself, at most the idle bound (ZEL_KEEP_IDLE_MS), and reads it
// within the read deadline: the connection never goes back to the
// reception, so a kept request crosses no thread before its session. The
// account found at the accept decides every message of the connection
// (the port's Gate, as the reception does for the first).
#ifndef ZEL_SERVERS_ESCORT_KEPT_CONNECTION_H
#define ZEL_SERVERS_ESCORT_KEPT_CONNECTION_H

#include <cstddef>
#include <memory>

#include "arrival.h"
#include "escort_config.h"
#include "session_io.h"

namespace zel::escort {

// The connection's message asks to be kept (every command but the stop may).
[[nodiscard]] bool asksKeep(const Arrival& arrival);

// What a kept connection has received beyond the message last served: the
// next message is received with one receive as far as it has arrived
// (header and payload come in one send), and a client that sends its next
// message early finds its first bytes kept here.
struct KeptInbox {
  static constexpr size_t kSize = zel::kHeaderSize + static_cast<size_t>(kPayloadMax);
  std::unique_ptr<char[]> bytes;  // kSize, made at the first use
  size_t have = 0;
};

// kRead: the next message is in io.arrival (whole, or failed as the
// reception would hand it over); kEnded: the client closed, was refused or
// answered here, or the idle bound passed (the client was told with
// "KEEPEND_"); the session closes the connection.
enum class NextMessage { kRead, kEnded };
[[nodiscard]] NextMessage awaitNextMessage(SessionIo& io, KeptInbox& inbox);

}  // namespace zel::escort

#endif
