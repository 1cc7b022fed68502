// The access settings file (conf/access.conf): any text parses into names
// by role and bad lines, none of them holding a line break.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "access_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zel::access::AccessNames names = zel::access::parseAccessText(text);
  for (const auto* list : {&names.clients, &names.database}) {
    for (const std::string& n : *list) {
      if (n.empty() || n.find('\n') != std::string::npos) __builtin_trap();
    }
  }
  return 0;
}
