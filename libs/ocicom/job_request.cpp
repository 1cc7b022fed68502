/*
 * Turns a request text into a procedure name and message, then the name into a quoted CALL with
 * the message left as parameter $1. The split copies nothing, so both results point into the
 * caller's text, which must outlive them. The builder checks only the length and relies on the
 * split having validated the name.
 */
#include "job_request.h"

#include <cstring>

#include "zel_ocicom.h"

namespace zel::ocicom {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool validName(std::string_view name) {
  if (name.empty() || name.size() > zel::kProcNameMax) return false;
  bool partStart = true;
  for (char c : name) {
    if (partStart) {
      if (!isLetter(c)) return false;  // also refuses empty parts and a leading dot
      partStart = false;
    } else if (c == '.') {
      partStart = true;
    } else if (!isLetter(c) && !isDigit(c) && c != '_' && c != '$' && c != '#') {
      return false;
    }
  }
  return !partStart;  // a trailing dot leaves an empty part
}

}  // namespace

bool splitJobRequest(const char* text, JobRequest& out) {
  if (text == nullptr) return false;
  size_t i = 0;
  while (i <= zel::kProcNameMax && text[i] != '\0' && text[i] != ',') ++i;
  // The length test comes first, so a scan that ran past the limit never reads text[i].
  if (i > zel::kProcNameMax || text[i] != ',') return false;
  std::string_view name(text, i);
  if (!validName(name)) return false;
  out.name = name;
  out.message = text + i + 1;
  return true;
}

bool buildCallStatement(std::string_view name, char* out, size_t cap) {
  static constexpr std::string_view kHead = "CALL ";
  static constexpr std::string_view kTail = "($1, NULL, NULL)";
  size_t parts = 1;
  for (char c : name) parts += (c == '.');
  // The dots are already in name.size(), so each part adds only its two quotes: a.b gives 5 + 3 +
  // 4 + 16 = 28, plus the terminator.
  size_t len = kHead.size() + name.size() + 2 * parts + kTail.size();
  if (len + 1 > cap) return false;
  size_t o = 0;
  std::memcpy(out, kHead.data(), kHead.size());
  o += kHead.size();
  out[o++] = '"';
  for (char c : name) {
    if (c == '.') {
      out[o++] = '"';
      out[o++] = '.';
      out[o++] = '"';
    } else {
      out[o++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  out[o++] = '"';
  std::memcpy(out + o, kTail.data(), kTail.size());
  o += kTail.size();
  out[o] = '\0';
  return true;
}

}  // namespace zel::ocicom
