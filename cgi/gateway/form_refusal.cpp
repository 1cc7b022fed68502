// Built with the Shift_JIS execution character set: the Japanese literals
// below reach the browser as Shift_JIS bytes.
#include "form_refusal.h"

#include "waiting_room.h"

namespace zel::gateway {

// One character outside the set empties the whole result, not just that character: "zip_1" comes
// back whole, "a b" as an empty string, the same as for an empty name.
std::string showableItemName(const char* name) {
  std::string out;
  for (const char* c = name; *c != '\0'; ++c) {
    // Markup characters such as "<" and "&" fail this test, so the page can print the name without
    // escaping it.
    const bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_' ||
                       *c == '-' || *c == '.';
    if (!plain) return {};
    out += *c;
  }
  return out;
}

void writeFormRefusedPage(FILE* out, int place, const std::string& showableName) {
  std::fprintf(out, "Status: 400 Bad Request\n");
  // The second line feed makes the blank line that ends the CGI header.
  std::fprintf(out, "Content-type: text/html; charset=Shift_JIS\n\n");
  writeGatePageHead(out, "ZEL INPUT");
  if (showableName.empty()) {
    std::fprintf(out, "%d%s<br>\n", place, "番目の入力項目に、文字として読めないデータがあります。");
  } else {
    std::fprintf(out, "%s%s%s%d%s<br>\n", "入力項目「", showableName.c_str(), "」(", place,
                 "番目)に、文字として読めないデータがあります。");
  }
  std::fprintf(out, "%s<br>\n", "入力し直してください。");
  writeBackToFirstPage(out);
  std::fprintf(out, "</BODY>\n");
  std::fprintf(out, "</HTML>\n");
  std::fflush(out);
}

}  // namespace zel::gateway
