#include "tls_channel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

#include "plat_net.h"
#include "plat_time.h"

namespace zel::tls {

namespace {

// OpenSSL moves its records through the platform layer's socket calls (a
// BIO of our own): sends never raise SIGPIPE, and a peer's end is seen as
// the end of the stream.
struct Link {
  int fd = -1;
  bool ended = false;  // the peer closed its side
};

int linkWrite(BIO* b, const char* data, size_t n, size_t* wrote) {
  BIO_clear_retry_flags(b);
  const long r = plat::sendSome(static_cast<Link*>(BIO_get_data(b))->fd, data, n);
  if (r >= 0) {
    *wrote = static_cast<size_t>(r);
    return 1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
  return 0;
}

int linkRead(BIO* b, char* data, size_t n, size_t* got) {
  BIO_clear_retry_flags(b);
  Link* link = static_cast<Link*>(BIO_get_data(b));
  const long r = plat::receiveSome(link->fd, data, n);
  if (r > 0) {
    *got = static_cast<size_t>(r);
    return 1;
  }
  if (r == 0) {
    link->ended = true;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    BIO_set_retry_read(b);
  }
  return 0;
}

long linkCtrl(BIO* b, int cmd, long, void*) {
  if (cmd == BIO_CTRL_FLUSH) return 1;
  if (cmd == BIO_CTRL_EOF) return static_cast<Link*>(BIO_get_data(b))->ended ? 1 : 0;
  return 0;
}

int linkCreate(BIO* b) {
  Link* link = new (std::nothrow) Link;
  if (link == nullptr) return 0;
  BIO_set_data(b, link);
  BIO_set_init(b, 1);
  return 1;
}

int linkDestroy(BIO* b) {
  delete static_cast<Link*>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  return 1;
}

// Made once per process, kept until it ends.
const BIO_METHOD* linkMethod() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zel platform socket");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, linkWrite);
      BIO_meth_set_read_ex(m, linkRead);
      BIO_meth_set_ctrl(m, linkCtrl);
      BIO_meth_set_create(m, linkCreate);
      BIO_meth_set_destroy(m, linkDestroy);
    }
    return m;
  }();
  return method;
}

// The connection as the SSL object's BIO (the SSL object owns it).
bool attach(SSL* ssl, int fd) {
  const BIO_METHOD* method = linkMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return false;
  static_cast<Link*>(BIO_get_data(bio))->fd = fd;
  SSL_set_bio(ssl, bio, bio);
  return true;
}

int leftMs(int64_t deadlineMs) {
  const int64_t left = deadlineMs - plat::monotonicMs();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

}  // namespace

Channel::Channel(Channel&& other) noexcept
    : conn_(std::move(other.conn_)), ssl_(std::exchange(other.ssl_, nullptr)), fault_(other.fault_) {}

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    reset();
    conn_ = std::move(other.conn_);
    ssl_ = std::exchange(other.ssl_, nullptr);
    fault_ = other.fault_;
  }
  return *this;
}

void Channel::reset() {
  SSL_free(ssl_);
  ssl_ = nullptr;
  ERR_clear_error();
  conn_.reset();
}

void Channel::noteFault(const char* what) {
  char reason[120] = "";
  if (unsigned long e = ERR_peek_last_error(); e != 0) ERR_error_string_n(e, reason, sizeof reason);
  std::snprintf(fault_.data(), fault_.size(), "%s%s%s", what, reason[0] != '\0' ? ": " : "", reason);
  ERR_clear_error();
}

bool Channel::awaitRetry(int r, int64_t deadlineMs) {
  const int saved = errno;
  const int e = SSL_get_error(ssl_, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    const bool ready = e == SSL_ERROR_WANT_READ ? plat::waitReadable(conn_.get(), leftMs(deadlineMs))
                                                : plat::waitWritable(conn_.get(), leftMs(deadlineMs));
    if (ready) return true;
    noteFault("no progress before the deadline");
    errno = ETIMEDOUT;
    return false;
  }
  if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) ||
      (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    // The peer closed (cleanly, or in the middle of a record).
    noteFault("peer closed");
    errno = saved == ECONNRESET ? ECONNRESET : EPIPE;
    return false;
  }
  noteFault("TLS error");
  errno = EPROTO;
  return false;
}

bool Channel::handshake(bool client, int64_t deadlineMs) {
  for (;;) {
    const int r = client ? SSL_connect(ssl_) : SSL_accept(ssl_);
    if (r == 1) {
      ERR_clear_error();
      return true;
    }
    if (client && SSL_get_verify_result(ssl_) != X509_V_OK) {
      std::snprintf(fault_.data(), fault_.size(), "certificate verify failed: %s",
                    X509_verify_cert_error_string(SSL_get_verify_result(ssl_)));
      ERR_clear_error();
      errno = EPROTO;
      return false;
    }
    if (!awaitRetry(r, deadlineMs)) return false;
  }
}

// The SSL object over the connection, before either handshake.
bool Channel::begin(const Context& ctx) {
  fault_[0] = '\0';
  if (!conn_.valid() || ssl_ != nullptr || !ctx.loaded() || !plat::setNonBlocking(conn_)) {
    std::snprintf(fault_.data(), fault_.size(), "no connection to secure");
    errno = EINVAL;
    return false;
  }
  ssl_ = SSL_new(ctx.get());
  if (ssl_ == nullptr || !attach(ssl_, conn_.get())) {
    noteFault("TLS set-up");
    errno = EINVAL;
    return false;
  }
  return true;
}

bool Channel::secureAsClient(const Context& ctx, const char* address, int64_t deadlineMs) {
  if (!begin(ctx)) return false;
  // The certificate must name the address dialled (verify-full's rule): an
  // IP address entry, checked during the chain's verification, so a
  // mismatch fails the handshake.
  if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), address) != 1) {
    noteFault("TLS set-up: no IPv4 address");
    errno = EINVAL;
    return false;
  }
  return handshake(true, deadlineMs);
}

bool Channel::secureAsServer(const Context& ctx, int64_t deadlineMs) {
  return begin(ctx) && handshake(false, deadlineMs);
}

// Moves n bytes inside TLS, one call of `op` (SSL_read_ex or SSL_write_ex
// at an offset) at a time, waiting as OpenSSL asks.
template <typename Op>
int Channel::transferAll(size_t n, int64_t deadlineMs, Op op) {
  size_t done = 0;
  while (done < n) {
    size_t moved = 0;
    const int r = op(done, n - done, &moved);
    if (r == 1) {
      done += moved;
      continue;
    }
    if (!awaitRetry(r, deadlineMs)) return -1;
  }
  ERR_clear_error();
  return 0;
}

int Channel::sendAll(const void* data, size_t n, int64_t deadlineMs) {
  if (ssl_ == nullptr) return plat::sendAll(conn_.get(), data, n);
  const char* p = static_cast<const char*>(data);
  return transferAll(n, deadlineMs,
                     [&](size_t at, size_t left, size_t* moved) { return SSL_write_ex(ssl_, p + at, left, moved); });
}

int Channel::receiveAllBy(void* data, size_t n, int64_t deadlineMs) {
  if (ssl_ == nullptr) return plat::receiveAllBy(conn_.get(), data, n, deadlineMs);
  char* p = static_cast<char*>(data);
  return transferAll(n, deadlineMs,
                     [&](size_t at, size_t left, size_t* moved) { return SSL_read_ex(ssl_, p + at, left, moved); });
}

bool Channel::waitReadable(int timeoutMs) {
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
  return plat::waitReadable(conn_.get(), timeoutMs);
}

bool Channel::peerGoneAndDrained() {
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return false;
  return plat::peerGoneAndDrained(conn_.get());
}

}  // namespace zel::tls
