#include "function_table.h"

#include <cstring>

#include "plat_file.h"
#include "zel_cgicom.h"

namespace zel::gateway {

namespace {

// The table is a text file that may have been written on Windows: like a
// text-mode read there, a CR right before the line feed is not data.
void dropCarriageReturn(char* line) {
  size_t len = std::strlen(line);
  if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n') {
    line[len - 2] = '\n';
    line[len - 1] = '\0';
  }
}

bool cutRow(const char* line, FunctionRow& row) {
  const int end = static_cast<int>(std::strlen(line));
  int pos = 0;
  return cutString(line, row.key, ',', static_cast<int>(kKeySize), end, &pos) == 0 &&
         cutString(line, row.function, ',', static_cast<int>(kFunctionSize), end, &pos) == 0 &&
         cutString(line, row.library, '\n', static_cast<int>(kLibrarySize), end, &pos) == 0;
}

}  // namespace

TableResult readFunctionTable(const char* fileName, FunctionTable& table) {
  table.count = 0;
  plat::LineReader file;
  if (!file.open(fileName)) return TableResult::kOpenFailed;

  char line[kLineBufferSize];
  while (file.next(line, sizeof line)) {
    if (line[0] == '#' || line[0] == '\n') continue;
    dropCarriageReturn(line);
    if (line[0] == '\n') continue;
    if (table.count >= kMaxFunctions) return TableResult::kTooManyRows;
    if (!cutRow(line, table.rows[table.count])) return TableResult::kCutFailed;
    ++table.count;
  }
  return TableResult::kOk;
}

TableResult KeptFunctionTable::load(const char* fileName) {
  // The version before the read: a change during the read makes the next
  // look differ, and the table is read again.
  plat::FileVersion now;
  const bool known = plat::fileVersion(fileName, now);
  if (kept_ && known && now == version_) return TableResult::kOk;
  kept_ = false;
  const TableResult result = readFunctionTable(fileName, table_);
  if (result == TableResult::kOk && known) {
    version_ = now;
    kept_ = true;
  }
  return result;
}

const FunctionRow* findFunction(const FunctionTable& table, const char* key) {
  for (int i = 0; i < table.count; ++i) {
    if (std::strcmp(table.rows[i].key, key) == 0) return &table.rows[i];
  }
  return nullptr;
}

}  // namespace zel::gateway
