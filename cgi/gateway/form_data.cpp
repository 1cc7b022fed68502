#include "form_data.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "zel_cgicom.h"
#include "zel_sjistext.h"

namespace zel::gateway {

ReadResult readFormData(const char* queryString, FILE* in, std::string& data) {
  data.clear();
  if (queryString != nullptr) {
    if (std::strlen(queryString) >= zel::kFormDataSize) return ReadResult::kQueryTooLong;
    data = queryString;
  }
  // Pieces of up to 36863 bytes: one piece that would carry the form data to
  // 36864 bytes or more ends the request, and nothing further is read.
  auto piece = std::make_unique<char[]>(zel::kFormDataSize);
  for (;;) {
    size_t n = std::fread(piece.get(), 1, zel::kFormDataSize - 1, in);
    if (data.size() + n >= zel::kFormDataSize) return ReadResult::kTooLong;
    data.append(piece.get(), n);
    // A short piece ended at the end of the body (or an error): asking
    // again would only read the end once more.
    if (n < zel::kFormDataSize - 1) break;
  }
  // The form data is a text: a zero byte in the body ends it.
  data.resize(std::strlen(data.c_str()));
  if (data.empty()) data = zel::kFormVisitor;
  return ReadResult::kOk;
}

namespace {

// "0"-"9", "A"-"F" and "a"-"f" are digits; every other character from 0x30
// to 0x7F counts as 0. Callers have rejected everything outside that range.
unsigned hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// A byte that may follow "%": from "0" (0x30) to 0x7F. Bytes of 0x80 and
// above (Shift_JIS lead bytes) have no digit value and are rejected.
bool escapeDigit(unsigned char c) { return c >= '0' && c <= 0x7F; }

}  // namespace

bool convData(const char* raw, char* decoded) {
  const auto* in = reinterpret_cast<const unsigned char*>(raw);
  size_t out = 0;
  while (*in != '\0') {
    if (*in == '+') {
      decoded[out++] = ' ';
      ++in;
    } else if (*in == '%') {
      // in[2] is read only when in[1] is not the terminator.
      if (in[1] == '\0' || in[2] == '\0' || !escapeDigit(in[1]) || !escapeDigit(in[2])) return false;
      decoded[out++] = static_cast<char>(hexValue(in[1]) << 4 | hexValue(in[2]));
      in += 3;
    } else {
      decoded[out++] = static_cast<char>(*in++);
    }
  }
  decoded[out] = '\0';
  return true;
}

SplitResult splitFormData(const char* data, FormItems& form, int& error) {
  form.count = 0;
  form.refusedItem = 0;
  error = 0;
  form.items.reset(new (std::nothrow) zel::FormItem[zel::kFormItemMax]());
  if (!form.items) {
    error = ENOMEM;
    return SplitResult::kAllocItems;
  }
  std::unique_ptr<char[]> raw(new (std::nothrow) char[kRawItemSize]);
  if (!raw) {
    error = ENOMEM;
    return SplitResult::kAllocRaw;
  }
  std::unique_ptr<char[]> decoded(new (std::nothrow) char[kRawItemSize]);
  if (!decoded) {
    error = ENOMEM;
    return SplitResult::kAllocDecoded;
  }

  const int length = static_cast<int>(std::strlen(data));
  int pos = 0;
  while (form.count < zel::kFormItemMax && pos <= length) {
    if (cutString(data, raw.get(), '&', static_cast<int>(kRawItemSize), length, &pos) != 0) {
      return SplitResult::kCutItem;
    }
    if (!convData(raw.get(), decoded.get())) return SplitResult::kDecode;

    // Split after decoding: an encoded "=" (%3D) separates like a literal one,
    // and whatever follows a second "=" is dropped.
    zel::FormItem& item = form.items[form.count];
    const int itemLength = static_cast<int>(std::strlen(decoded.get()));
    int itemPos = 0;
    if (cutString(decoded.get(), item.name, '=', static_cast<int>(zel::kFormNameSize), itemLength, &itemPos) != 0) {
      return SplitResult::kCutName;
    }
    if (cutString(decoded.get(), item.value, '=', static_cast<int>(zel::kFormValueSize), itemLength, &itemPos) != 0) {
      return SplitResult::kCutValue;
    }
    if (zel::sjisInvalidAt(item.name) != std::string_view::npos ||
        zel::sjisInvalidAt(item.value) != std::string_view::npos) {
      form.refusedItem = form.count + 1;
      return SplitResult::kNotShiftJis;
    }
    ++form.count;
  }
  return SplitResult::kOk;
}

}  // namespace zel::gateway
