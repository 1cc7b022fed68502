#include "tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace zel::tls {

namespace {

// "<what> <file>: <OpenSSL's reason>"; the queue is emptied.
bool failed(FaultText& fault, const char* what, const char* file) {
  char reason[120] = "no reason given";
  if (unsigned long e = ERR_peek_last_error(); e != 0) ERR_error_string_n(e, reason, sizeof reason);
  std::snprintf(fault.data(), fault.size(), "%s %s: %s", what, file != nullptr ? file : "", reason);
  ERR_clear_error();
  return false;
}

SSL_CTX* newContext(bool client) {
  SSL_CTX* ctx = SSL_CTX_new(client ? TLS_client_method() : TLS_server_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A partial write is taken and continued (the send loop's rule), and a
  // retried write may come from the same buffer at the same place only.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
  return ctx;
}

// The receiver's own certificate, as a sender will judge it: issued by the
// CA and naming the address.
bool certificateFitsCa(SSL_CTX* ctx, const char* caFile, const char* address, FaultText& fault) {
  X509* leaf = SSL_CTX_get0_certificate(ctx);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* check = X509_STORE_CTX_new();
  STACK_OF(X509)* chain = nullptr;
  bool ok = false;
  if (store != nullptr && check != nullptr && X509_STORE_load_file(store, caFile) == 1) {
    SSL_CTX_get0_chain_certs(ctx, &chain);
    if (X509_STORE_CTX_init(check, store, leaf, chain) == 1) {
      X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(check);
      X509_VERIFY_PARAM_set1_ip_asc(param, address);
      if (X509_verify_cert(check) == 1) {
        ok = true;
      } else {
        std::snprintf(fault.data(), fault.size(), "certificate for %s: %s", address,
                      X509_verify_cert_error_string(X509_STORE_CTX_get_error(check)));
      }
    }
  } else {
    failed(fault, "CA file", caFile);
  }
  X509_STORE_CTX_free(check);
  X509_STORE_free(store);
  ERR_clear_error();
  return ok;
}

}  // namespace

Context::~Context() { SSL_CTX_free(ctx_); }

bool Context::loadClient(const char* caFile, FaultText& fault) {
  SSL_CTX* ctx = newContext(true);
  if (ctx == nullptr) return failed(fault, "context", "");
  // Only the installation's CA: no default verify paths.
  if (SSL_CTX_load_verify_file(ctx, caFile) != 1) {
    SSL_CTX_free(ctx);
    return failed(fault, "CA file", caFile);
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_free(ctx_);
  ctx_ = ctx;
  return true;
}

bool Context::loadServer(const char* certFile, const char* keyFile, const char* caFile, const char* address,
                         FaultText& fault) {
  SSL_CTX* ctx = newContext(false);
  if (ctx == nullptr) return failed(fault, "context", "");
  bool ok = false;
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile) != 1) {
    failed(fault, "certificate file", certFile);
  } else if (SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1) {
    failed(fault, "key file", keyFile);
  } else if (SSL_CTX_check_private_key(ctx) != 1) {
    failed(fault, "key file (not the certificate's key)", keyFile);
  } else {
    ok = caFile == nullptr || certificateFitsCa(ctx, caFile, address, fault);
  }
  if (!ok) {
    SSL_CTX_free(ctx);
    return false;
  }
  // No session tickets: every file is a connection of its own, resumed never.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_free(ctx_);
  ctx_ = ctx;
  return true;
}

}  // namespace zel::tls
