// The texts the application functions (webApl) write to the application log
// under their names, byte for byte. Form: zel_logtext_table.h. webApl is
// built for Shift_JIS, so its Japanese texts are Shift_JIS there.
#ifndef ZEL_INCLUDE_ZEL_LOGTEXT_WEBAPL_H
#define ZEL_INCLUDE_ZEL_LOGTEXT_WEBAPL_H

#include "zel_logtext_table.h"

// X(id, text, what failed)
#define ZEL_LOG_TEXTS_WEBAPL(X)                                                                                   \
  X(kStart, "☆----- START -----☆", "no failure: a function starts")                                               \
  X(kStop, "☆----- STOP  -----☆", "no failure: a function wrote its page")                                        \
  X(kReply, "%s[%s]", "no failure: the procedure (first value) replied this")                                     \
  X(kReplyCut, "%s[%.*s...]", "no failure: the procedure's reply, cut at a character to fit one record")          \
  X(kReplyLength, "%s length[%d]", "no failure: the procedure's reply body has this many bytes")                  \
  X(kCallReplyLength, "%s.%s length[%d]", "no failure: the procedure's reply body has this many bytes")           \
  X(kUserIdMissing, "searchItem NG1", "the form has no userid item")                                              \
  X(kUserIdLength, "userid NG length[%zu]", "the userid is longer than 5 characters; the logon page says so")     \
  X(kUserIdComma, "userid NG comma", "the userid holds a comma; the logon page says so")                          \
  X(kSecondItemMissing, "searchItem NG2", "the form lacks its second item (passwd or memberid)")                  \
  X(kItemLength, "%s NG length[%zu]", "the item (passwd: 20, memberid: 10) is too long; its value is not logged") \
  X(kRequestNG, "procCmd() NG",                                                                                   \
    "procCmd failed: no trusted zelEscort listens, the request was not sent or not answered in time "             \
    "(its lines under procCmd), or the back end was busy")                                                        \
  X(kSessionNG, "session NG userid[%s] addr[%s]", "the procedure refused the session (none, unknown or expired)") \
  X(kReplyStatusNG, "送受信 NG[%s]", "the reply's characters 6 and 7 are not OK: the worker could not serve it")  \
  X(kResultNG, "ジョブ実行結果 NG[%s]", "the procedure's result digit is not 0")                                  \
  X(kPageWriteNG, "page write NG[%d]", "the page could not be written to the web server (errno of write)")        \
  X(kLogonNG, "logon NG userid[%s] addr[%s]", "a logon was refused: a bad userid or the procedure said no")       \
  X(kLogonReplyNG, "resultRcv NG1", "the logon's reply characters 6 and 7 are not OK")                            \
  X(kLogonLocked, "logon locked userid[%s] addr[%s] seconds[%d]",                                                 \
    "failed logons locked the user id or the address: logons are refused for the seconds given")                  \
  X(kCrossSiteNG, "cross-site NG %s[%s] addr[%s]",                                                                \
    "a logon or logoff named another site (the header, its value cut to 100) and was refused")                    \
  X(kSessionTokenNG, "session token NG", "the logon succeeded but its reply carries no session token")            \
  X(kMemberFieldCut, "cutString NG2", "a field of a member list line is longer than its buffer")                  \
  X(kMemberCut, "cutString NG", "a member list line or a member record field is longer than its buffer")

namespace zel::logtext::webapl {

// Not every row is a failure: the entries from kStart to kCallReplyLength say so in their third
// column, so a tool that reads kAll must not count each row as an error. The precision of "%.*s"
// in kReplyCut counts bytes, not characters; a Japanese character takes two bytes in Shift_JIS, so
// the caller must end the count on a character boundary or half a character is logged before the
// "...". Reply lengths are int (%d), but the userid and item lengths are size_t (%zu). "cutString
// NG" also matches "cutString NG2", so a test for kMemberCut has to compare the whole text.
ZEL_LOG_TEXT_CATALOGUE(ZEL_LOG_TEXTS_WEBAPL)

}  // namespace zel::logtext::webapl

#endif
