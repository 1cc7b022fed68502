// The waiting-room page: what the browser gets when the application function
// keeps failing or cannot be reached. Its one button posts visitor=retry to
// the site's first page.
#ifndef ZEL_CGI_GATEWAY_WAITING_ROOM_H
#define ZEL_CGI_GATEWAY_WAITING_ROOM_H

#include <cstdio>
#include <string>

namespace zel::gateway {

// The start of the gateway's own pages (after the CGI header): document
// type, HEAD with `title`, and the body's first line.
void writeGatePageHead(FILE* out, const char* title);

// The button of the gateway's own pages: it posts visitor=retry to the
// site's first page.
void writeBackToFirstPage(FILE* out);

// Writes the whole page, CGI header included, in Shift_JIS, and flushes.
void writeWaitingRoom(FILE* out);

// The page of a back end that is busy: status 503 with Retry-After in front
// of the same page.
void writeBusyPage(FILE* out);

// The same pages as bytes (empty when no memory is left for them).
std::string waitingRoomPage();
std::string busyPage();

}  // namespace zel::gateway

#endif
