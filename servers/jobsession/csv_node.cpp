/*
 * Passes each new database session its settings as session values: the owner of the installation
 * root, then, if configure kept a non-loopback address, this node's receiver and a fresh key.
 */
#include "csv_node.h"

#include <cerrno>

#include "csv_keys.h"
#include "db_error.h"
#include "plat_net.h"
#include "plat_peer.h"
#include "worker_log.h"
#include "zel_csvnode.h"
#include "zel_limits.h"
#include "zel_ocicom.h"

namespace zel::jobsession {

void CsvNode::configure(const std::string& root, const char* address) {
  root_ = root;
  if (address != nullptr && *address != '\0' && !plat::isLoopbackAddress(address)) {
    receiver_ = std::string(address) + ":" + std::to_string(zel::kPortCsv);
  }
}

void CsvNode::tellSession() {
  // The account a receiver on this host must listen as.
  uid_t owner;
  if (plat::pathOwner(root_.c_str(), owner)) {
    DbError error;
    if (ocidb_setSessionValue(zel::kCsvOwnerSetting, std::to_string(owner).c_str(), error.buffer()) != 0) {
      kLog(logtext::kCsvOwnerNG, error.forLog(), index_);
    }
  }
  if (receiver_.empty()) return;
  std::string key;
  // Registered before the session learns it, so the session never presents a key that the receiver
  // cannot find yet.
  if (!zel::access::newCsvKey(key) || !zel::access::registerCsvKey(root_, index_, key)) {
    kLog(logtext::kCsvKeyNG, errno, index_);
    return;
  }
  DbError error;
  // The receiver goes first; if setting it fails, the key is not sent at all.
  if (ocidb_setSessionValue(zel::kCsvReceiverSetting, receiver_.c_str(), error.buffer()) != 0 ||
      ocidb_setSessionValue(zel::kCsvKeySetting, key.c_str(), error.buffer()) != 0) {
    kLog(logtext::kCsvReceiverNG, error.forLog(), index_);
  }
}

}  // namespace zel::jobsession
