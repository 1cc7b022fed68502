/*
 * Decides from a request's headers which site it comes from. The environment is read into a
 * RequestSite, judgeSite picks the header to judge by, and namesThisSite compares its origin with
 * the request's host and the web base. All sides of the comparison pass through originOf, so they
 * meet in one normalized form.
 */
#include "apl_origin.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zel::webapl {

namespace {

std::string lower(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "scheme://host[:port]" of a URL, lower case, a default port dropped;
// empty when the text is no http or https URL.
std::string originOf(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view rest = url.substr(sep + 3);
  std::string host = lower(rest.substr(0, rest.find_first_of("/?#")));
  // Text before an '@' is user information, not host, so such a URL yields no origin.
  if (host.empty() || host.find('@') != std::string::npos) return {};
  const std::string defaultPort = scheme == "https" ? ":443" : ":80";
  // With https, "example:443" becomes "example" while "example:80" keeps its port. The size test
  // leaves a bare ":443" as it is, so host never becomes empty.
  if (host.size() > defaultPort.size() &&
      host.compare(host.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0) {
    host.resize(host.size() - defaultPort.size());
  }
  return scheme + "://" + host;
}

bool namesThisSite(std::string_view url, const RequestSite& request, std::string_view webBase) {
  const std::string claimed = originOf(url);
  // An Origin of "null" ends here; without this return it would equal the empty origin of a
  // malformed host or web base.
  if (claimed.empty()) return false;
  if (request.host != nullptr && *request.host != '\0' &&
      claimed == originOf(std::string(request.https ? "https://" : "http://") + request.host)) {
    return true;
  }
  return !webBase.empty() && claimed == originOf(webBase);
}

}  // namespace

RequestSite requestSiteFromEnvironment() {
  RequestSite r;
  r.origin = std::getenv("HTTP_ORIGIN");
  r.referer = std::getenv("HTTP_REFERER");
  r.fetchSite = std::getenv("HTTP_SEC_FETCH_SITE");
  r.host = std::getenv("HTTP_HOST");
  const char* https = std::getenv("HTTPS");
  r.https = https != nullptr && lower(https) == "on";
  return r;
}

SiteVerdict judgeSite(const RequestSite& request, std::string_view webBase) {
  // Origin wins whenever it is present, even if empty or "null"; Referer is not consulted to
  // overrule it.
  const char* named = request.origin != nullptr ? request.origin : request.referer;
  if (named == nullptr) {
    // "same-site", such as a sibling subdomain, counts as another site too; "none" stands for a
    // request the user started directly.
    const bool fromAnotherSite = request.fetchSite != nullptr && std::strcmp(request.fetchSite, "same-origin") != 0 &&
                                 std::strcmp(request.fetchSite, "none") != 0;
    return fromAnotherSite ? SiteVerdict::kCrossSite : SiteVerdict::kNoneNamed;
  }
  return namesThisSite(named, request, webBase) ? SiteVerdict::kSameSite : SiteVerdict::kCrossSite;
}

DecidingHeader decidingHeader(const RequestSite& request) {
  if (request.origin != nullptr) return {"Origin", request.origin};
  if (request.referer != nullptr) return {"Referer", request.referer};
  return {"Sec-Fetch-Site", request.fetchSite};
}

}  // namespace zel::webapl
