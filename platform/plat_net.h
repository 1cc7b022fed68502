// TCP on 127.0.0.1 (and, for the CSV receiver of a node, one address of
// its own) and the send-all / receive-all loops.
//
// Every call returns false (or -1) on failure with the system error code left
// in errno. Sockets are close-on-exec; sends never raise SIGPIPE.
#ifndef ZEL_PLATFORM_PLAT_NET_H
#define ZEL_PLATFORM_PLAT_NET_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "plat_fd.h"
#include <cstdint>

namespace plat {

[[nodiscard]] bool tcpSocket(Fd& out);
[[nodiscard]] bool connectLoopback(const Fd& sock, uint16_t port);
// SO_REUSEADDR only (never SO_REUSEPORT): a second listener still fails to bind.
[[nodiscard]] bool bindLoopback(const Fd& sock, uint16_t port);
[[nodiscard]] bool listenOn(const Fd& sock, int backlog);
// Blocks until a client connects; retries on EINTR. Fails once the listener
// has been shut down with shutdownListener().
[[nodiscard]] bool acceptOn(const Fd& listener, Fd& out);
// Wakes a thread blocked in acceptOn() on this listener, which then fails.
void shutdownListener(const Fd& listener);
// Ends both directions of a connected socket that another library owns
// (its reads then see the end), without closing the descriptor.
void shutdownConnection(int fd);
// Ends only our sending side (the peer reads the end; we still read).
void shutdownSending(int fd);
// Makes every later receive on sock fail (EAGAIN) once it has waited
// timeoutMs without data; 0 waits without limit again.
bool setReceiveTimeout(const Fd& sock, int timeoutMs);

// As connectLoopback, but an attempt that has not completed after timeoutMs
// fails with ETIMEDOUT. A listener whose queue is full drops the handshake and
// lets a plain connect wait for the SYN retransmission (a second or more);
// this bounds that wait. The socket is blocking again afterwards.
[[nodiscard]] bool connectLoopbackWithin(const Fd& sock, uint16_t port, int timeoutMs);

enum class ConnectResult { kConnected, kSocketFailed, kConnectFailed };

// Creates a socket and connects it to 127.0.0.1:port, retrying a failed
// connect up to `retries` more times, `pauseMs` apart. onConnectFailure (may
// be empty) is called after each failed connect with the attempt number
// (0-based) and the error code. A socket that cannot be created ends at once.
// attemptTimeoutMs > 0 bounds each attempt (connectLoopbackWithin).
[[nodiscard]] ConnectResult connectWithRetry(uint16_t port, int retries, int pauseMs, Fd& out,
                                             const std::function<void(int attempt, int err)>& onConnectFailure = {},
                                             int attemptTimeoutMs = 0);

// The same on an IPv4 address given in dotted form (a node's own address
// facing the database, or a receiver's address given by the database
// session); no host names. A text that is no such address fails with EINVAL.
[[nodiscard]] bool bindAddress(const Fd& sock, const char* address, uint16_t port);
bool isIpv4Address(const char* text);
bool isLoopbackAddress(const char* text);  // 127.0.0.0/8
[[nodiscard]] ConnectResult connectAddressWithRetry(
    const char* address, uint16_t port, int retries, int pauseMs, Fd& out,
    const std::function<void(int attempt, int err)>& onConnectFailure = {}, int attemptTimeoutMs = 0);

// Non-blocking use, for servers that serve many connections from one loop.
bool setNonBlocking(const Fd& sock);
// Back to blocking use (a connection read by a poll loop and then served on
// a thread of its own).
bool setBlocking(const Fd& sock);
enum class AcceptResult { kAccepted, kNone, kFailed };
// One accept on a non-blocking listener; kNone when no connection waits. The
// accepted socket is non-blocking too.
[[nodiscard]] AcceptResult acceptPending(const Fd& listener, Fd& out);
// One recv: the byte count, 0 when the peer has closed, -1 on an error (errno
// EAGAIN when nothing is there yet on a non-blocking socket).
long receiveSome(int fd, void* data, size_t n);
// One send (never SIGPIPE): the byte count taken, -1 on an error (EAGAIN
// when a non-blocking socket has no room).
long sendSome(int fd, const void* data, size_t n);

// Without waiting, on any socket: copies up to n bytes that have arrived and
// leaves them to be read (the count, 0 when the peer closed, -1 with EAGAIN
// when nothing is there).
long peekAvailable(int fd, void* data, size_t n);

// receiveAll with a deadline (a monotonicMs() value): fails with ETIMEDOUT
// once the deadline has passed before all n bytes are in. The empty-transfer
// rule of receiveAll holds as well.
[[nodiscard]] int receiveAllBy(int fd, void* data, size_t n, int64_t deadlineMs);
// Waits until fd has data (or its peer closed) or timeoutMs passed; false on
// time-out (errno ETIMEDOUT) or error.
bool waitReadable(int fd, int timeoutMs);
// The same for room to send (a non-blocking socket whose send buffer is full).
bool waitWritable(int fd, int timeoutMs);

// Ends our sending side and waits until the peer has closed its end (what
// it still sends is read and dropped), at most timeoutMs: a sender learns
// that the peer has acted on everything it sent. False on a time-out or an
// error.
bool awaitPeerClose(int fd, int timeoutMs);
// The same wait without ending our side first, for a message whose end the
// peer knows from its own contents (a length): the peer closes first, so the
// connection's TIME_WAIT stays at the peer's end and our port is free at
// once. A burst of short connections to one port would otherwise leave its
// client ports in TIME_WAIT, and every connect would walk past them.
bool awaitPeerCloseFirst(int fd, int timeoutMs);
// True when the peer has already shut down its sending side (or reset the
// connection) and nothing it sent is left unread. Does not wait.
bool peerGoneAndDrained(int fd);

// A kept connection's writer: one send that never waits (the count, -1 with
// EAGAIN when the socket has no room), and a wait, at most timeoutMs, for
// room to send. kGone: the peer has closed or reset the connection, so
// nothing sent now would be read.
long sendSomeNow(int fd, const void* data, size_t n);
enum class SendReady { kReady, kGone, kTimedOut, kFailed };
[[nodiscard]] SendReady waitSendable(int fd, int timeoutMs);

// Move exactly n bytes. A socket error fails at once; a transfer of 0 bytes
// (including a closed peer on receive) is retried after 10 ms, and the 11th
// empty transfer of a block fails (errno EPIPE). Return 0 or -1. sendAll
// waits on a non-blocking socket as a blocking one would, until the peer
// takes more.
[[nodiscard]] int sendAll(int fd, const void* data, size_t n);
[[nodiscard]] int receiveAll(int fd, void* data, size_t n);

// Sends the pieces in order as one stream of bytes, all of them, in as few
// calls as the system takes (a gathered send), as sendAll does. 0 or -1.
struct Piece {
  const void* data;
  size_t size;
};
[[nodiscard]] int sendPieces(int fd, const Piece* pieces, size_t count);

}  // namespace plat

#endif
