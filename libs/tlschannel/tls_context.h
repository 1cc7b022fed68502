// The two ends' TLS settings, made once from files and shared by their
// connections. Loading never throws; a failure leaves a short text (the
// file and OpenSSL's reason, never a key's bytes) in `fault`.
#ifndef ZEL_LIBS_TLSCHANNEL_TLS_CONTEXT_H
#define ZEL_LIBS_TLSCHANNEL_TLS_CONTEXT_H

#include <array>
#include <cstddef>

struct ssl_ctx_st;

namespace zel::tls {

// Room for a failure's text in the logs.
constexpr size_t kFaultTextMax = 200;
using FaultText = std::array<char, kFaultTextMax>;

// TLS 1.2 or later, either end.
class Context {
 public:
  Context() = default;
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Context(Context&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

  // The sender: trusts the certificates the CA file issued, nothing else
  // (not the system's store).
  [[nodiscard]] bool loadClient(const char* caFile, FaultText& fault);
  // The receiver: its certificate (a chain file, the leaf first) and the
  // key that goes with it. When caFile is given, the certificate must also
  // be one that CA issued and name `address` (an IPv4 address): what a
  // sender will check, found at the start rather than at the first file.
  [[nodiscard]] bool loadServer(const char* certFile, const char* keyFile, const char* caFile, const char* address,
                                FaultText& fault);

  bool loaded() const { return ctx_ != nullptr; }
  ssl_ctx_st* get() const { return ctx_; }

 private:
  ssl_ctx_st* ctx_ = nullptr;
};

}  // namespace zel::tls

#endif
