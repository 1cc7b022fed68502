// The gateway's function table file: any text reads into at most the row
// limit, each field terminated within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "function_table.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile file(data, size);
  if (!file.ok()) return 0;
  static zel::gateway::FunctionTable table;
  table.count = 0;
  if (zel::gateway::readFunctionTable(file.path(), table) != zel::gateway::TableResult::kOk) return 0;
  if (table.count < 0 || table.count > zel::gateway::kMaxFunctions) __builtin_trap();
  for (int i = 0; i < table.count; ++i) {
    const auto& r = table.rows[static_cast<size_t>(i)];
    if (::strnlen(r.key, sizeof r.key) == sizeof r.key || ::strnlen(r.library, sizeof r.library) == sizeof r.library)
      __builtin_trap();
    (void)zel::gateway::findFunction(table, r.key);
  }
  return 0;
}
