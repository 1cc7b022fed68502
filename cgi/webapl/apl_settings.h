// Settings of the sample application, read from the CGI environment that the
// web server's configuration gives the gateway (scripts/website.sh writes it).
//
//   ZEL_WEB_BASE  scheme and host of the web server that serves the static
//                 files, put in front of "/aplfunc.js", the page images and
//                 "/topMenu.html". Default empty: the site's own paths.
//   ZEL_ZIP_URL   path at which the web server serves the folder of the
//                 postal-code files. Default "/data".
#ifndef ZEL_CGI_WEBAPL_APL_SETTINGS_H
#define ZEL_CGI_WEBAPL_APL_SETTINGS_H

#include <string>

namespace zel::webapl {

constexpr char kEnvWebBase[] = "ZEL_WEB_BASE";
constexpr char kEnvZipUrl[] = "ZEL_ZIP_URL";
constexpr char kDefaultZipUrl[] = "/data";

struct Settings {
  std::string baseAddress;  // without a trailing "/"
  std::string zipUrl;       // without a trailing "/"
};

// Reads the settings now; a trailing "/" is dropped so that the site's paths,
// which start with "/", never give "//".
Settings loadSettings();

}  // namespace zel::webapl

#endif
