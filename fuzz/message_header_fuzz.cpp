// The 32-byte message header every port reads first: split, numbers,
// commands, and the header written back, which must parse to the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zel_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < zel::kHeaderSize) return 0;
  char raw[zel::kHeaderSize];
  std::memcpy(raw, data, sizeof raw);
  zel::MessageHeader h;
  zel::parseHeader(raw, h);
  const long length = zel::headerNumber(h.length);
  const long number = zel::headerNumber(h.number);
  if (length < 0 || length > 99999999 || number < 0 || number > 99999999) __builtin_trap();
  char again[zel::kHeaderSize];
  zel::formatHeader(again, std::string_view(h.command, std::strlen(h.command)), length, number);
  zel::MessageHeader back;
  zel::parseHeader(again, back);
  if (zel::headerNumber(back.length) != length || zel::headerNumber(back.number) != number) __builtin_trap();
  (void)zel::isCommand(h, zel::kCmdCgiRequest);
  return 0;
}
