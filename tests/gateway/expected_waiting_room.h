// The waiting-room page as the gateway writes it, byte for byte.
#ifndef ZEL_TESTS_GATEWAY_EXPECTED_WAITING_ROOM_H
#define ZEL_TESTS_GATEWAY_EXPECTED_WAITING_ROOM_H

#include <string>

#include "test_support.h"

// Builds the error page that tests compare in full with the program's output. It starts with the
// CGI header, so the busy-answer test can put further header lines in front.
inline std::string expectedWaitingRoom() {
  // The page declares shift_jis, so the Japanese text must be converted before bytes are compared.
  return zt::sjis(
      "Content-type: text/html \n\n"
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
      "<HTML><HEAD>"
      "<meta CONTENT=\"text/html;charset=shift_jis\" HTTP-EQUIV=\"Content-Type\">\n"
      "<TITLE>ZEL WAITING ROOM</TITLE>\n"
      "</HEAD><BODY bgcolor=\"#99FF99\">"
      "<p>CGI GATE</p>\n"
      "サーバー内でエラーが発生しました。<br>\n"
      "管理者に連絡してください。<br>\n"
      "<form method=\"POST\" action=\"/cgi-bin/zelFirstPage.cgi\">\n"
      "<input type=\"hidden\" value=\"retry\" name=\"visitor\">\n"
      "<input type=\"submit\" value=\"戻る\" name=\"B1\">\n"
      "</form>\n"
      "<p>　</p>\n"
      "</BODY>\n"
      "</HTML>\n");
}

#endif
