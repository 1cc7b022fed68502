// The logon page of the site with a note on top: where a page cannot be
// shown because the session has ended, or the user id has a form the site
// refuses, the visitor gets the logon form again with the reason, not the
// server-error page.
#ifndef ZEL_CGI_WEBAPL_APL_NOTICE_H
#define ZEL_CGI_WEBAPL_APL_NOTICE_H

#include <string>

#include "apl_page.h"

namespace zel::webapl {

enum class Notice { kSessionEnded, kUserIdTooLong, kUserIdComma };

// The note's text (Shift_JIS).
const char* noticeText(Notice notice);

// The whole page: head, note, the logon form of the start page (with the
// user id filled in where one is given), end.
void logonPage(Page& p, const std::string& userId, Notice notice);

}  // namespace zel::webapl

#endif
