// Escaping for the pages: every value a page takes from the form or from a
// reply text goes through one of these before it reaches the browser.
#ifndef ZEL_CGI_WEBAPL_APL_HTML_H
#define ZEL_CGI_WEBAPL_APL_HTML_H

#include <string>
#include <string_view>

namespace zel::webapl {

// Appends text with &, <, > and " written as character references. Every
// other byte, Shift_JIS included, passes unchanged: no second byte of a
// Shift_JIS character is one of these four.
void appendHtmlEscaped(std::string& out, std::string_view text);

// Appends text as one URL path segment: every byte outside A-Z a-z 0-9 and
// "-._~" becomes %XX. A file name then cannot end the path (/), start a query
// (?) or a fragment (#), and a Shift_JIS name reaches the web server as the
// very bytes of the file name.
void appendUrlSegment(std::string& out, std::string_view text);

// Length of the longest start of text, at most max bytes, that does not split
// a two-byte Shift_JIS character.
size_t sjisPrefixLength(std::string_view text, size_t max);

}  // namespace zel::webapl

#endif
