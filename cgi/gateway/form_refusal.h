// The page of a form the gateway refuses before any application function
// runs: an item that is not Shift_JIS text. It names the item without
// echoing its bytes.
#ifndef ZEL_CGI_GATEWAY_FORM_REFUSAL_H
#define ZEL_CGI_GATEWAY_FORM_REFUSAL_H

#include <cstdio>
#include <string>

namespace zel::gateway {

// The item's name as the page and the log may show it: the name itself
// when it is made of ASCII letters, digits, "_", "-" and "." only (the
// site's names are), else empty.
std::string showableItemName(const char* name);

// Writes the whole page (status 400, Shift_JIS), CGI header included, and
// flushes: the item's place in the form (from 1) and its showable name.
void writeFormRefusedPage(FILE* out, int place, const std::string& showableName);

}  // namespace zel::gateway

#endif
