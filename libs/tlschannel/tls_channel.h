// One connection, in the clear or inside TLS: the sends and receives of the
// CSV transfer take the same calls either way, so the message framing
// inside the channel is the framing of the clear connection.
//
// Made from a connected descriptor of the platform layer. secureAsClient()
// and secureAsServer() turn it into TLS with a handshake bounded by a
// deadline; the client verifies the server's chain against its context's CA
// and that the certificate names the address it dialled, before anything of
// the caller is sent. A TLS connection is non-blocking underneath and every
// transfer waits at most until its deadline.
//
// Failures return false / -1 with errno set (ETIMEDOUT past the deadline,
// EPIPE for a peer that closed, EPROTO for a TLS fault) and, for TLS
// faults, a text in fault(). OpenSSL's error queue is left empty after
// every call: the same process (a database server) may use TLS of its own.
#ifndef ZEL_LIBS_TLSCHANNEL_TLS_CHANNEL_H
#define ZEL_LIBS_TLSCHANNEL_TLS_CHANNEL_H

#include <cstddef>
#include <cstdint>

#include "plat_fd.h"
#include "tls_context.h"

struct ssl_st;

namespace zel::tls {

class Channel {
 public:
  Channel() = default;
  explicit Channel(plat::Fd conn) : conn_(std::move(conn)) {}
  ~Channel() { reset(); }
  Channel(Channel&& other) noexcept;
  Channel& operator=(Channel&& other) noexcept;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool valid() const { return conn_.valid(); }
  bool secured() const { return ssl_ != nullptr; }
  int fd() const { return conn_.get(); }
  // Closes the connection (no TLS close_notify: the framing tells where a
  // transfer ends).
  void reset();

  // `address`: the IPv4 address the connection was made to, which the
  // certificate must name.
  [[nodiscard]] bool secureAsClient(const Context& ctx, const char* address, int64_t deadlineMs);
  [[nodiscard]] bool secureAsServer(const Context& ctx, int64_t deadlineMs);

  // Exactly n bytes. In the clear these are plat::sendAll / receiveAllBy as
  // they are (the send without a deadline); inside TLS both end at the
  // deadline.
  [[nodiscard]] int sendAll(const void* data, size_t n, int64_t deadlineMs);
  [[nodiscard]] int receiveAllBy(void* data, size_t n, int64_t deadlineMs);
  // Data to read (or the peer's end) within timeoutMs.
  bool waitReadable(int timeoutMs);
  // The peer has closed and nothing it sent is left unread. Does not wait.
  bool peerGoneAndDrained();

  // The last TLS failure's reason ("" when none).
  const char* fault() const { return fault_.data(); }

 private:
  [[nodiscard]] bool begin(const Context& ctx);
  [[nodiscard]] bool handshake(bool client, int64_t deadlineMs);
  template <typename Op>
  [[nodiscard]] int transferAll(size_t n, int64_t deadlineMs, Op op);
  // Waits as OpenSSL asks after a call that returned r; false ends the
  // transfer (errno and fault set).
  [[nodiscard]] bool awaitRetry(int r, int64_t deadlineMs);
  void noteFault(const char* what);

  plat::Fd conn_;
  ssl_st* ssl_ = nullptr;
  FaultText fault_{};
};

}  // namespace zel::tls

#endif
