// The sample site's logon session on the browser side: the token that
// procUserLogon hands out travels as the cookie "zelsid", limited to the CGI
// folder, out of reach of page scripts (HttpOnly) and never sent along with
// a request that another site starts (SameSite=Strict). The database decides
// whether a token is live; here it is only carried.
#ifndef ZEL_CGI_WEBAPL_APL_SESSION_H
#define ZEL_CGI_WEBAPL_APL_SESSION_H

#include <string>
#include <string_view>

namespace zel::webapl {

constexpr char kSessionCookie[] = "zelsid";
// 128 bits as lower-case hex digits.
constexpr size_t kTokenLength = 32;
// The folder of the gateway: the cookie goes with requests there only.
constexpr char kCookiePath[] = "/cgi-bin/";

// True for 32 lower-case hex digits.
[[nodiscard]] bool tokenWellFormed(std::string_view token);

// The token of the "zelsid" cookie in an HTTP_COOKIE value ("a=1; b=2"),
// or "" when there is none or it is not well formed.
std::string tokenFromCookies(const char* cookieHeader);

// The CGI header lines that set the cookie to the token, or remove it.
std::string setCookieHeader(std::string_view token);
std::string clearCookieHeader();

}  // namespace zel::webapl

#endif
