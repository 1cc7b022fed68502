// The gateway's form decoding: any body splits into at most the item limit,
// each name and value terminated within its buffer and Shift_JIS text; a
// refusal names an item within the form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "form_data.h"
#include "zel_form.h"
#include "zel_sjistext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  zel::gateway::FormItems form;
  int error = 0;
  const zel::gateway::SplitResult result = zel::gateway::splitFormData(body.c_str(), form, error);
  if (result == zel::gateway::SplitResult::kNotShiftJis &&
      (form.refusedItem < 1 || form.refusedItem > zel::kFormItemMax))
    __builtin_trap();
  if (result != zel::gateway::SplitResult::kOk) return 0;
  if (form.count < 0 || form.count > zel::kFormItemMax) __builtin_trap();
  for (int i = 0; i < form.count; ++i) {
    if (::strnlen(form.items[i].name, sizeof form.items[i].name) == sizeof form.items[i].name) __builtin_trap();
    if (::strnlen(form.items[i].value, sizeof form.items[i].value) == sizeof form.items[i].value) __builtin_trap();
    if (zel::sjisInvalidAt(form.items[i].name) != std::string_view::npos ||
        zel::sjisInvalidAt(form.items[i].value) != std::string_view::npos)
      __builtin_trap();
  }
  return 0;
}
