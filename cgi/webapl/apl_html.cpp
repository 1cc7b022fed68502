/*
 * Builds escaped output by appending to the caller's string, and measures where Shift_JIS text can
 * be cut; the functions keep no state.
 */
#include "apl_html.h"

#include "zel_sjistext.h"

namespace zel::webapl {

void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
        break;
    }
  }
}

void appendUrlSegment(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    // Unsigned, because a byte above 0x7F may be negative as a char and would then index outside
    // kHex.
    auto b = static_cast<unsigned char>(c);
    bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
                 b == '_' || b == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
}

size_t sjisPrefixLength(std::string_view text, size_t max) {
  size_t i = 0;
  while (i < text.size()) {
    // A lead byte at the very end counts as one byte. With the bytes 82 A0 41, max 1 gives 0 and
    // max 2 gives 2.
    size_t width = zel::isSjisLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    if (i + width > max) break;
    i += width;
  }
  return i;
}

}  // namespace zel::webapl
