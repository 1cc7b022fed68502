// cutString and searchItem. One source for both binaries that export them:
// libzelCgiCom and the CGI gateway, which application libraries loaded into
// it resolve them from.
#include <cstring>

#include "zel_cgicom.h"

namespace zel::cgicom {

namespace {

[[nodiscard]] const char* findItem(const char* name, const zel::FormItem* items, int count) {
  if (name == nullptr || items == nullptr) return nullptr;
  // A stored name has at most 31 characters, so a longer one matches none;
  // strncmp keeps an array with an unterminated name field in bounds.
  if (std::strlen(name) >= zel::kFormNameSize) return nullptr;
  for (int i = 0; i < count; ++i) {
    if (std::strncmp(items[i].name, name, zel::kFormNameSize) == 0) return items[i].value;
  }
  return nullptr;
}

// The end position is examined too: callers pass the text length, so the
// terminator of a field that runs to the end is stored like a character and
// the next call finds the position beyond end.
[[nodiscard]] int cutField(const char* source, char* destination, char separator, int capacity, int end,
                           int* position) {
  if (capacity <= 0) return -1;
  if (source == nullptr || destination == nullptr || position == nullptr || *position < 0) return -1;
  int pos = *position;
  int i = 0;
  while (i < capacity) {
    if (pos > end) break;
    char c = source[pos];
    ++pos;
    if (c == separator) break;
    destination[i++] = c;
  }
  *position = pos;
  if (i >= capacity) return -1;
  destination[i] = '\0';
  return 0;
}

}  // namespace

}  // namespace zel::cgicom

// The exported names stay in C's one global space.
ZEL_EXPORT const char* searchItem(const char* name, const zel::FormItem* items, int count) noexcept {
  return zel::exportGuard<const char*>(nullptr, [&] { return zel::cgicom::findItem(name, items, count); });
}

ZEL_EXPORT int cutString(const char* source, char* destination, char separator, int capacity, int end,
                         int* position) noexcept {
  return zel::exportGuard(
      -1, [&] { return zel::cgicom::cutField(source, destination, separator, capacity, end, position); });
}
