// The form data of one request, and its split into form items.
#ifndef ZEL_CGI_GATEWAY_FORM_DATA_H
#define ZEL_CGI_GATEWAY_FORM_DATA_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "zel_form.h"

namespace zel::gateway {

// A raw item (before decoding) and its decoded form: at most 801 characters.
constexpr size_t kRawItemSize = 802;

enum class ReadResult {
  kOk,
  kQueryTooLong,  // "over MAX_FORM_DATA_SIZE NG1"
  kTooLong,       // "over MAX_FORM_DATA_SIZE NG2"
};

// The query string (null when unset) followed directly by everything `in`
// delivers up to end of file; "visitor" when both are empty. The request
// method and content length are not consulted: the body is read to its end.
[[nodiscard]] ReadResult readFormData(const char* queryString, FILE* in, std::string& data);

// URL decoding of one raw item into `decoded` (at least as large as the raw
// item with its terminator): "+" is a space, "%XY" one byte. False for a "%"
// not followed by two characters of code 0x30 to 0x7F.
[[nodiscard]] bool convData(const char* raw, char* decoded);

enum class SplitResult {
  kOk,
  kAllocItems,    // "malloc() NG1[%d]"
  kAllocRaw,      // "malloc() NG2[%d]"
  kAllocDecoded,  // "malloc() NG3[%d]"
  kCutItem,       // "cutString() NG1": raw item too long
  kDecode,        // "convData() NG"
  kCutName,       // "cutString() NG2": name too long
  kCutValue,      // "cutString() NG3": value too long
  kNotShiftJis,   // a decoded name or value is no Shift_JIS text
};

struct FormItems {
  std::unique_ptr<zel::FormItem[]> items;  // kFormItemMax items
  int count = 0;
  // After kNotShiftJis: the refused item's place in the form (from 1).
  int refusedItem = 0;
};

// Splits `data` at "&" into at most 128 items, decodes each and splits it at
// "=" into name and value. A name or value that is not Shift_JIS text ends
// the split (kNotShiftJis, the item in refusedItem, its name as far as it was
// cut in items[count]): the database would refuse it, and the
// application must not see it. `error` receives the system error code of a
// failed allocation.
[[nodiscard]] SplitResult splitFormData(const char* data, FormItems& form, int& error);

}  // namespace zel::gateway

#endif
