/*
 * Carries the logon token between cookie and program. Incoming, tokenFromCookies finds the cookie
 * by name and passes on a value only if tokenWellFormed accepts it; outgoing, setting and clearing
 * share cookieLine, so name, path and flags agree.
 */
#include "apl_session.h"

namespace zel::webapl {

bool tokenWellFormed(std::string_view token) {
  if (token.size() != kTokenLength) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string tokenFromCookies(const char* cookieHeader) {
  if (cookieHeader == nullptr) return "";
  std::string_view rest(cookieHeader);
  const std::string_view want(kSessionCookie);
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view pair = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    size_t eq = pair.find('=');
    // The whole name must match: "xzelsid=1" and a pair without '=' are skipped.
    if (eq == std::string_view::npos || pair.substr(0, eq) != want) continue;
    std::string_view value = pair.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // The first cookie of that name is the one of the narrowest path.
    return tokenWellFormed(value) ? std::string(value) : "";
  }
  return "";
}

namespace {
// The value goes in unchecked, so callers must pass a token free of ';' and line breaks.
std::string cookieLine(std::string_view value, std::string_view extra) {
  std::string line = "Set-Cookie: ";
  line += kSessionCookie;
  line += '=';
  line += value;
  line += "; Path=";
  line += kCookiePath;
  line += extra;
  line += "; HttpOnly; SameSite=Strict\n";
  return line;
}
}  // namespace

std::string setCookieHeader(std::string_view token) { return cookieLine(token, ""); }

// Max-Age=0 makes the browser drop the cookie, provided name and path equal those it was set with.
std::string clearCookieHeader() { return cookieLine("", "; Max-Age=0"); }

}  // namespace zel::webapl
