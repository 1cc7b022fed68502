// The connection-information file conf/coninf.dat: four settings every
// database-facing process needs, stored scrambled. One reader (getConInf)
// and one writer (writeConInf) in the static library zelconinf; setConInf
// and setup write through writeConInf, so the layout lives in one place.
#ifndef ZEL_INCLUDE_ZEL_CONINF_H
#define ZEL_INCLUDE_ZEL_CONINF_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zel_limits.h"

namespace zel {

// Below the installation root.
constexpr char kConInfRelPath[] = "conf/coninf.dat";
static_assert(sizeof(kConInfRelPath) - 1 <= kHomeRelPathMax, "the root limit leaves room for this path");
// Each field has at most 31 characters; an output buffer holds 32 bytes.
constexpr size_t kConInfFieldMax = 31;
constexpr size_t kConInfFieldBufSize = kConInfFieldMax + 1;
// Number of database connections (job session workers).
constexpr long kConInfConnectionsMin = 1;
constexpr long kConInfConnectionsMax = 10;

// getConInf results.
constexpr int kConInfOk = 0;
constexpr int kConInfOpenFailed = -1;  // missing, or locked by another program
constexpr int kConInfSizeFailed = -2;  // size unknown, or not a regular file
constexpr int kConInfNoMemory = -3;
constexpr int kConInfReadFailed = -4;  // read error, or a file no writer produces

// Reads the file at `path` into four buffers of at least 32 bytes each
// (Database, UserName, Password, Connection), each zero-terminated. On any
// result other than 0 the outputs are undefined. Never reads or writes
// outside the file buffer or the outputs; never waits for a lock.
int getConInf(const char* path, char* database, char* userName, char* password, char* connection);

// The four fields of an installation's connection file, each zero-terminated.
struct ConInfFields {
  char database[kConInfFieldBufSize];
  char userName[kConInfFieldBufSize];
  char password[kConInfFieldBufSize];
  char connection[kConInfFieldBufSize];
};

// Reads <root>/conf/coninf.dat, its path formed in the 128-byte buffer every
// program uses: getConInf's results, and -1 (cannot open) when the path does
// not fit there.
int getHomeConInf(std::string_view root, ConInfFields& out);

// writeConInf results.
constexpr int kConInfWriteOk = 0;
constexpr int kConInfWriteNoMemory = -1;      // "malloc error!"
constexpr int kConInfWriteCreateFailed = -2;  // "CreateFile error![%s]"
constexpr int kConInfWriteFailed = -3;        // "WriteFile error!"
constexpr int kConInfWriteBadField = -4;      // a field longer than 31 characters

// Writes the file at `path` (the full path as the writer formed it; its
// length sizes the file). The file is replaced whole or not at all (a
// temporary file beside it, then rename) and is readable by its owner only,
// since it holds the password. Filler bytes come from a generator seeded
// with `fillerSeed`. The fields are written as given, Connection included.
int writeConInf(const char* path, std::string_view database, std::string_view userName, std::string_view password,
                std::string_view connection, uint32_t fillerSeed);

// A seed from the clock and the process id, for writers.
uint32_t conInfTimeSeed();

// The value of a text's leading digits: leading white space skipped, an
// optional sign and the digits after it taken, the rest ignored; no digits
// give 0. Saturates far beyond any valid value instead of overflowing.
inline long conInfLeadingNumber(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (v < 1000000000L) v = v * 10 + (*p - '0');
  }
  return negative ? -v : v;
}

}  // namespace zel

#endif
