/*
 * Makes the workers' keys, stores them and checks them. A worker draws a key with newCsvKey() and
 * registerCsvKey() writes it, after the worker's pid, to the file of its index; csvKeyRegistered()
 * searches those files for a key it is given. The two sides meet only in that file, so its layout
 * of pid, blank, key and newline must change in both together.
 */
#include "csv_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat_file.h"
#include "plat_names.h"
#include "plat_path.h"
#include "plat_peer.h"
#include "plat_procinfo.h"
#include "zel_csvnode.h"
#include "zel_message.h"
#include "zel_objects.h"

namespace zel::access {

namespace {

constexpr char kWorkerProgram[] = "svrbin/zelJobSession";
constexpr char kNoKeyField[] = "00000000";

std::string keyFile(const std::string& root, int index) {
  char rel[32];
  std::snprintf(rel, sizeof rel, kCsvKeyFileFormat, index);
  return plat::homePath(root, rel);
}

// Compares without an early exit, so the time taken tells nothing of where
// a guess went wrong.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != kCsvKeyLen || b.size() != kCsvKeyLen) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < kCsvKeyLen; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool wellFormed(std::string_view key) {
  if (key.size() != kCsvKeyLen) return false;
  for (char c : key) {
    // The zero byte needs its own test, because strchr also finds the string's terminator.
    if (c == '\0' || std::strchr(kCsvKeyAlphabet, c) == nullptr) return false;
  }
  return true;
}

}  // namespace

// Each character stems from exactly four of the 256 byte values; byte 200, for one, picks index 8.
// `out` is left untouched on failure.
bool newCsvKey(std::string& out) {
  unsigned char raw[kCsvKeyLen];
  if (!plat::randomBytes(raw, sizeof raw)) return false;
  out.clear();
  // 64 kinds: the low six bits of each byte, uniform.
  for (unsigned char b : raw) out.push_back(kCsvKeyAlphabet[b & 63]);
  return true;
}

// Must run in the worker itself, since its own pid is what the check later looks up. The index
// range matches the loop in csvKeyRegistered().
bool registerCsvKey(const std::string& root, int index, std::string_view key) {
  if (index < 0 || index >= kWorkerMax || !wellFormed(key)) return false;
  std::string text = std::to_string(plat::currentPid()) + " " + std::string(key) + "\n";
  return plat::replaceFileWhole(keyFile(root, index), text, 0600);
}

std::string csvKeyOfHeader(const char* rawHeader) {
  // The caller's buffer must hold at least kCsvKeyOffset + kCsvKeyLen bytes; zero bytes are copied
  // too.
  std::string key(rawHeader + kCsvKeyOffset, kCsvKeyLen);
  if (key == std::string(kNoKeyField) + kNoKeyField) return {};
  return key;
}

bool csvKeyRegistered(const std::string& root, std::string_view key) {
  if (root.empty() || !wellFormed(key)) return false;
  const std::string program = plat::canonicalPath(plat::homePath(root, kWorkerProgram));
  const uid_t self = plat::currentUid();
  for (int i = 0; i < kWorkerMax; ++i) {
    const std::string file = keyFile(root, i);
    uid_t owner = 0;
    if (!plat::pathOwner(file.c_str(), owner) || owner != self) continue;
    std::string text;
    if (!plat::readFileBounded(file, kCsvKeyFileMax, text)) continue;
    const size_t blank = text.find(' ');
    // With pid 1234 the blank is at 4 and the size must be kCsvKeyLen + 6.
    if (blank == std::string::npos || text.size() != blank + 1 + kCsvKeyLen + 1) continue;
    if (!sameKey(std::string_view(text).substr(blank + 1, kCsvKeyLen), key)) continue;
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    // The first matching file decides. strtol stops at the blank, and text without a number yields
    // 0, which is refused.
    return pid > 0 && plat::processRuns(static_cast<int>(pid), program);
  }
  return false;
}

}  // namespace zel::access
