// Whether a logon or logoff request comes from a page of this site. A
// browser names the page's site in Origin (every POST of a form), else in
// Referer; a request that names another site is refused.
#ifndef ZEL_CGI_WEBAPL_APL_ORIGIN_H
#define ZEL_CGI_WEBAPL_APL_ORIGIN_H

#include <string>
#include <string_view>

namespace zel::webapl {

// What the request says about its origin (null: the header is absent).
struct RequestSite {
  const char* origin = nullptr;     // HTTP_ORIGIN
  const char* referer = nullptr;    // HTTP_REFERER
  const char* fetchSite = nullptr;  // HTTP_SEC_FETCH_SITE
  const char* host = nullptr;       // HTTP_HOST: the site the browser asked
  bool https = false;               // HTTPS=on
};

// The request's headers from the CGI environment.
RequestSite requestSiteFromEnvironment();

enum class SiteVerdict {
  kSameSite,   // Origin (or, without it, Referer) names this site
  kNoneNamed,  // neither header: no browser's form post (see below)
  kCrossSite,  // another site, an opaque origin ("null"), or no host to match
};

// Judges the request. This site is "<scheme>://<Host>" of the request and
// the origin of `webBase` (ZEL_WEB_BASE, the server of the static pages
// whose forms post here). Scheme and host compare without case, a default
// port (80, 443) as if absent. A request without Origin and Referer is
// allowed unless Sec-Fetch-Site says it came from another site: browsers
// send Origin with every POST, so a forged cross-site form always names
// its site; a cross-site link (GET) from a page that withholds Referer
// still carries Sec-Fetch-Site in current browsers; programs (curl, the
// site's tests) send none of them.
SiteVerdict judgeSite(const RequestSite& request, std::string_view webBase);

// The header that decided a verdict, for the log: "Origin", "Referer" or
// "Sec-Fetch-Site", and its value (null when none was sent).
struct DecidingHeader {
  const char* name;
  const char* value;
};
DecidingHeader decidingHeader(const RequestSite& request);

}  // namespace zel::webapl

#endif
