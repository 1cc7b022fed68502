// Shift_JIS (code page 932) byte classes: which bytes start a two-byte
// character, which may follow one, and which stand alone. The gateway checks
// every form item with them before an application function sees it (the
// database refuses a text that is no Shift_JIS), and the pages cut texts at a
// character boundary with them.
#ifndef ZEL_INCLUDE_ZEL_SJISTEXT_H
#define ZEL_INCLUDE_ZEL_SJISTEXT_H

#include <cstddef>
#include <string_view>

namespace zel {

// Lead byte of a two-byte character.
constexpr bool isSjisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Second byte of a two-byte character.
constexpr bool isSjisTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// A character of one byte: ASCII (control characters included: a text area
// sends line ends) and the half-width katakana.
constexpr bool isSjisSingle(unsigned char b) { return b <= 0x7F || (b >= 0xA1 && b <= 0xDF); }

// Offset of the first byte at which `text` stops being Shift_JIS (a byte
// that is neither a character nor a lead byte, a lead byte without its
// second byte, the text's last byte included), or npos for a valid text.
constexpr size_t sjisInvalidAt(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (isSjisSingle(b)) {
      ++i;
    } else if (isSjisLead(b) && i + 1 < text.size() && isSjisTrail(static_cast<unsigned char>(text[i + 1]))) {
      i += 2;
    } else {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace zel

#endif
