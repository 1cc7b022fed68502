// CSV files for the node that asked: with the database on another host, the
// CSV module inside the database server sends each file to the receiver of
// the web node whose worker called the procedure, not to its own host.
//
// Each worker tells its database session where its node's receiver is and a
// key that proves the session is one of the node's own:
//   zel.csv_receiver = "<IPv4 address>:<port>"   (set only when the node's
//                       receiver listens on an address other than loopback)
//   zel.csv_key      = kCsvKeyLen characters of kCsvKeyAlphabet, new for
//                       every database session (logon and every reconnect)
// and registers the key with its receiver in run/csvkey%03d ("<pid> <key>\n",
// mode 0600, replaced whole). The module opens the file with the key in the
// "OPENCSV_" header's reserved and number fields (16 bytes the receiver
// ignored before; "00000000" twice means no key). The receiver takes a key
// only while the worker that registered it runs; a worker's next session
// replaces it, so the key of an ended session opens nothing.
//
// Without the setting nothing changes: the module connects to 127.0.0.1
// port 10011 and sends the same bytes as ever.
//
// Every worker also sets
//   zel.csv_owner    = the uid of the installation's account (decimal)
// and the module then sends to a receiver on this host only when its
// listening socket belongs to that account or to root: a local account that
// took the port while the receiver was down gets no file.
//
// A receiver on another host is reached only through TLS: the module
// verifies the receiver's certificate against the CA file that the database
// server's own configuration names (zel.csv_tls_ca, in postgresql.conf; no
// session can set it) and that it names the receiver's address, before it
// sends anything; the key travels inside the channel. The receiver presents
// the certificate and key of the settings below on the node's address. The
// bytes inside the channel are those of the clear connection.
#ifndef ZEL_INCLUDE_ZEL_CSVNODE_H
#define ZEL_INCLUDE_ZEL_CSVNODE_H

// Read by C too (the database function wrapper): the setting names.
#define ZEL_CSV_RECEIVER_SETTING "zel.csv_receiver"
#define ZEL_CSV_KEY_SETTING "zel.csv_key"
#define ZEL_CSV_OWNER_SETTING "zel.csv_owner"
#define ZEL_CSV_TLS_CA_SETTING "zel.csv_tls_ca"

#ifdef __cplusplus
#include <cstddef>

namespace zel {

// The node's address that the receiver listens on besides 127.0.0.1 (an
// IPv4 address in dotted form). Unset, empty or a loopback address: the
// receiver listens on 127.0.0.1 only and workers set nothing.
constexpr char kCsvAddressEnv[] = "ZEL_CSV_ADDRESS";

// The database session settings (custom settings of PostgreSQL).
constexpr char kCsvReceiverSetting[] = ZEL_CSV_RECEIVER_SETTING;
constexpr char kCsvKeySetting[] = ZEL_CSV_KEY_SETTING;
constexpr char kCsvOwnerSetting[] = ZEL_CSV_OWNER_SETTING;

// The key fills the header's reserved and number fields: 16 characters of
// 64 kinds, 96 bits.
constexpr size_t kCsvKeyLen = 16;
constexpr char kCsvKeyAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Offset of the key in the header (the reserved field, then the number field).
constexpr size_t kCsvKeyOffset = 16;

// A worker's registered key, relative to the installation root.
constexpr char kCsvKeyFileFormat[] = "run/csvkey%03d";
// "<pid> <key>\n": at most 10 digits, a blank, the key, a line feed.
constexpr size_t kCsvKeyFileMax = 10 + 1 + kCsvKeyLen + 1;

// "<address>:<port>" as the worker sets it: at most 15 + 1 + 5 characters.
constexpr size_t kCsvReceiverTextMax = 21;

// The receiver's TLS files on the node's address (PEM): settings of the
// environment, a path absolute or relative to the installation root.
// The certificate file holds the certificate first, then any intermediate
// ones; the key must be readable by the installation's account alone.
constexpr char kCsvTlsCertEnv[] = "ZEL_CSV_TLS_CERT";
constexpr char kCsvTlsCertDefault[] = "conf/csvtls.crt";
constexpr char kCsvTlsKeyEnv[] = "ZEL_CSV_TLS_KEY";
constexpr char kCsvTlsKeyDefault[] = "conf/csvtls.key";
// The installation's CA: the receiver checks at its start that its own
// certificate is one the CA issued for the node's address.
constexpr char kCsvTlsCaEnv[] = "ZEL_CSV_TLS_CA";
constexpr char kCsvTlsCaDefault[] = "conf/csvca.crt";
// Longest CA file path the module takes from zel.csv_tls_ca.
constexpr size_t kCsvTlsPathMax = 1023;

}  // namespace zel
#endif

#endif
