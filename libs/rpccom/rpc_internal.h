// What the database function wrapper (C) and the tests need of the bridge
// beyond its exports. Not exported from the module.
#ifndef ZEL_LIBS_RPCCOM_RPC_INTERNAL_H
#define ZEL_LIBS_RPCCOM_RPC_INTERNAL_H

#include "zel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Ends the file of a caller that will not send "CLOSECSV" (its transaction
// was rolled back, or its session ends): sends the "CLOSECSV" header so the
// receiver closes the file and serves the next sender, then drops the
// connection. Logs `reason` when a connection was current. Never fails.
void zelRpcCloseAbandoned(const char* reason) ZEL_NOEXCEPT;

// Where the next "OPENCSV_" goes and the key it carries (zel_csvnode.h):
// the database session's settings, taken before each open. An empty or
// missing receiver means 127.0.0.1 port 10011 without a key, as ever; a key
// that is not exactly kCsvKeyLen characters counts as none.
void zelRpcSetReceiver(const char* receiver, const char* key) ZEL_NOEXCEPT;
// The account the receiver and the log receiver on this host must listen as
// (zel_csvnode.h): a decimal uid; missing or empty: not checked. Taken at
// every call of the database function.
void zelRpcSetReceiverOwner(const char* uid) ZEL_NOEXCEPT;

// The CA file that a receiver on another host must be verified by (the
// database server's zel.csv_tls_ca); missing or empty: such a receiver gets
// nothing. Taken before each open.
void zelRpcSetReceiverCa(const char* caFile) ZEL_NOEXCEPT;

// The text logged by the last sendCsvData call ("" when it logged none).
const char* zelRpcLastFailure(void) ZEL_NOEXCEPT;

// 1 while a connection is current (tests).
int zelRpcConnected(void) ZEL_NOEXCEPT;

#ifdef __cplusplus
}

namespace plat {
class Fd;
}

namespace zel::rpc {
// The listener at the other end of `sock`, a connection on this host, runs
// as the account the session named or as root; true when none was named.
// `peer` gets its uid (-1: unknown).
bool localListenerAccepted(const plat::Fd& sock, long& peer);

// The log writer behind the exported ZelLogWrite. Internal calls use this
// one, so a ZelLogWrite of another library loaded into the same process can
// never take the records of this module.
int logWrite(const char* name, const char* message, int code) noexcept;
}  // namespace zel::rpc
#endif

#endif
