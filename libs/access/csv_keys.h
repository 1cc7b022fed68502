// Keys that let the CSV module of a database on another host open files on
// this node's receiver (zel_csvnode.h): made and registered by the workers,
// checked by the receiver.
#ifndef ZEL_LIBS_ACCESS_CSV_KEYS_H
#define ZEL_LIBS_ACCESS_CSV_KEYS_H

#include <string>
#include <string_view>

namespace zel::access {

// A fresh key of kCsvKeyLen characters of kCsvKeyAlphabet; false when the
// random source fails.
[[nodiscard]] bool newCsvKey(std::string& out);

// Registers `key` for worker `index` (this process) under the installation
// root: run/csvkey%03d replaced whole, mode 0600. False when it cannot be
// written.
[[nodiscard]] bool registerCsvKey(const std::string& root, int index, std::string_view key);

// The key an "OPENCSV_" header carries (the 32 raw bytes); empty when it
// carries none (the two fields "00000000", as every sender without a key).
std::string csvKeyOfHeader(const char* rawHeader);

// True when `key` is the key a worker of this installation registered and
// that worker still runs (the root's svrbin/zelJobSession): a key of a
// worker that ended, or one its later session replaced, is refused. Only
// files of this process's own account count.
bool csvKeyRegistered(const std::string& root, std::string_view key);

}  // namespace zel::access

#endif
