// The client's connection to zelEscort: its Unix socket (run/zelEscort.sock)
// where it listens there, else port 10012, the listener checked either way.
// One message, one reply header, then the reply's payload. A link made with
// `keep` asks for a kept connection (zel::kReservedKeep) and, when the reply
// grants it, keeps the connection for the next request; otherwise every
// request has a connection of its own and sends exactly the bytes of a
// one-shot client.
//
// A request is never sent twice unless it provably never reached the
// escort: the kept connection was found closed (or holding the escort's end
// notice) before the send, the send itself failed (the escort serves only a
// whole message), or the escort answered "KEEPEND_" (it was idle and read
// nothing). A connection that closes after a whole send without a reply is
// a failure: the request may have run.
//
// One thread uses a link at a time.
#ifndef ZEL_CGI_CGICOM_ESCORT_LINK_H
#define ZEL_CGI_CGICOM_ESCORT_LINK_H

#include "plat_ids.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "plat_fd.h"
#include "zel_message.h"

namespace zel::cgicom {

class EscortLink {
 public:
  explicit EscortLink(bool keep) : keep_(keep) {}

  enum class Step {
    kHeaderIn,      // the reply header is in `reply`
    kSocketFailed,  // no socket (errno)
    kNoListener,    // no connection within the attempts
    kUntrusted,     // the listener is not the system's (listenerAccount())
    kSendFailed,
    kHeaderFailed,  // no whole reply header (errno; EAGAIN: the wait ran out)
  };
  struct Attempts {
    int retries = 0;  // further connection attempts
    int pauseMs = 0;  // between them
  };

  // Sends `command` with `length` payload bytes, which stand in `message`
  // after zel::kHeaderSize bytes of room for the header (written here), and
  // reads the reply header, waiting at most until `deadlineMs`
  // (plat::monotonicMs()).
  [[nodiscard]] Step request(const char* command, char* message, size_t length, const Attempts& attempts,
                             int64_t deadlineMs, zel::MessageHeader& reply);
  // The reply's payload (the length its header announced), by
  // `deadlineMs`; false (errno) when it did not come whole. After it, or
  // after a reply the caller does not read on, the connection is kept only
  // when the reply granted it.
  [[nodiscard]] bool receivePayload(char* into, size_t n, int64_t deadlineMs);
  // The caller reads no payload (a header-only answer).
  void replyDone();
  void close() { dropConnection(); }
  [[nodiscard]] bool open() const { return conn_.valid(); }
  [[nodiscard]] uid_t listenerAccount() const { return listener_; }

 private:
  // A kept connection that the escort has closed or ended, seen before
  // anything is sent on it.
  [[nodiscard]] bool stillOpen() const;
  [[nodiscard]] Step connect(const Attempts& attempts);
  // The socket's receive time-out for a wait until deadlineMs, set again
  // only when the one set would end the wait after the deadline or more
  // than kWaitSlackMs before it (a kept connection's requests have nearly
  // the same wait each, so it is set about once per connection).
  void armReceiveWait(int64_t deadlineMs);
  // One receive of what the reply has brought so far, then the rest of its
  // header; false (errno) when the header did not come whole.
  [[nodiscard]] bool receiveHeader(int64_t deadlineMs);
  void dropConnection();

  const bool keep_;
  bool granted_ = false;  // the last reply said the connection stays open
  plat::Fd conn_;
  int waitSetMs_ = 0;  // the socket's receive time-out; 0: none set yet
  // The reply as far as its first receive brought it: the header and the
  // payload's first bytes (an escort sends both with one send).
  std::unique_ptr<char[]> inbox_;
  size_t inboxHave_ = 0;
  size_t inboxTaken_ = 0;
  uid_t listener_ = static_cast<uid_t>(-1);
};

}  // namespace zel::cgicom

#endif
