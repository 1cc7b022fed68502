// What every command of a session uses: its connection, its buffer, its log
// lines and the two reply forms.
#ifndef ZEL_SERVERS_ESCORT_SESSION_IO_H
#define ZEL_SERVERS_ESCORT_SESSION_IO_H

#include "arrival.h"
#include "escort_log.h"
#include "plat_fd.h"
#include "session_parts.h"
#include "zel_message.h"

namespace zel::escort {

struct SessionIo {
  const SessionParts& parts;
  EscortLog& log;
  int session;
  plat::Fd client;
  Arrival& arrival;  // the message as the reception read it
  char* buffer;      // the entry's message buffer, zel::kMessageBufSize bytes
  zel::MessageHeader header;
  long length;  // announced payload length
  // The connection stays open after the reply (its `reserved` says so).
  bool kept = false;
  // The reply went out whole: only then may a kept connection go on.
  bool replied = false;

  // The announced payload (read by the reception) into the buffer, with a
  // zero byte after it; false when it did not come whole. The length was
  // checked against the buffer before.
  [[nodiscard]] bool receivePayload();
  // "NG_ERR__" with this session's number; false when it cannot be sent.
  // Several callers answer a peer that may be gone and have nothing to do
  // when it is.
  bool sendError();
  // "OK______" header in front of `payloadLength` bytes that already stand
  // behind the header in `reply`; sends both.
  [[nodiscard]] bool sendOk(char* reply, size_t payloadLength);
  // A header-only answer (`command`, length 0); false when it cannot be sent.
  bool sendHeader(const char* command);
};

void serveCgiRequest(SessionIo& io);

}  // namespace zel::escort

#endif
