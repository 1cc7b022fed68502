// Built with the Shift_JIS execution character set: the Japanese literals
// below reach the browser as Shift_JIS bytes.
#include "waiting_room.h"

#include "zel_cgicom.h"
#include "zel_form.h"

namespace zel::gateway {

// Leaves BODY open: the caller adds its own content and the closing tags. The title is inserted as
// it stands, so it must already be valid HTML text.
void writeGatePageHead(FILE* out, const char* title) {
  std::fprintf(out, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n");
  std::fprintf(out, "<HTML><HEAD>");
  std::fprintf(out, "<meta CONTENT=\"text/html;charset=shift_jis\" HTTP-EQUIV=\"Content-Type\">\n");
  std::fprintf(out, "<TITLE>%s</TITLE>\n", title);
  std::fprintf(out, "</HEAD><BODY bgcolor=\"#99FF99\">");
  std::fprintf(out, "<p>CGI GATE</p>\n");
}

void writeBackToFirstPage(FILE* out) {
  std::fprintf(out, "<form method=\"POST\" action=\"/cgi-bin/zelFirstPage.cgi\">\n");
  std::fprintf(out, "<input type=\"hidden\" value=\"retry\" name=\"%s\">\n", zel::kFormVisitor);
  std::fprintf(out, "<input type=\"submit\" value=\"戻る\" name=\"B1\">\n");
  std::fprintf(out, "</form>\n");
}

void writeWaitingRoom(FILE* out) {
  // The empty line ends the CGI header, so further header lines must be written before this
  // function is called.
  std::fprintf(out, "Content-type: text/html \n\n");
  writeGatePageHead(out, "ZEL WAITING ROOM");
  std::fprintf(out, "%s<br>\n", "サーバー内でエラーが発生しました。");
  std::fprintf(out, "%s<br>\n", "管理者に連絡してください。");
  writeBackToFirstPage(out);
  std::fprintf(out, "<p>　</p>\n");
  std::fprintf(out, "</BODY>\n");
  std::fprintf(out, "</HTML>\n");
  std::fflush(out);
}

void writeBusyPage(FILE* out) {
  // No empty line follows these two lines: they join the header block that writeWaitingRoom
  // completes.
  std::fprintf(out, "Status: 503 Service Unavailable\n");
  std::fprintf(out, "Retry-After: %d\n", kBusyRetryAfterS);
  writeWaitingRoom(out);
}

}  // namespace zel::gateway
