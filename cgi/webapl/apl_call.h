// The common frame of every application function: the START line, the form
// items, the request to the database, the page and the STOP line. A failure
// is logged where it happens and the function returns -1 having written
// nothing; the gateway calls again only while errno says the back end could
// not be reached (zel_form.h), and failures of the request itself (bad or
// missing form items) clear errno.
#ifndef ZEL_CGI_WEBAPL_APL_CALL_H
#define ZEL_CGI_WEBAPL_APL_CALL_H

#include <cstddef>
#include <functional>
#include <string>

#include "apl_page.h"
#include "apl_settings.h"
#include "zel_form.h"
#include "zel_sockcom.h"

namespace zel::webapl {

// Limits of the form items the application reads (characters).
constexpr size_t kUserIdMax = 5;
constexpr size_t kPasswordMax = 20;
constexpr size_t kMemberIdMax = 10;

// The reply body of a procedure that refuses the session of a request.
constexpr char kNotLoggedOnReply[] = "ログオンしていません。";

class AplCall {
 public:
  // Logs the START line under `component` (the function's name).
  AplCall(const char* component, const zel::FormItem* items, int count);
  ~AplCall();
  AplCall(const AplCall&) = delete;
  AplCall& operator=(const AplCall&) = delete;

  // The function's log: printf-style lines under its name.
  const zel::Logger log;
  // Logs "<prefix>[<text>]", cutting text (at a character boundary, marked
  // "...") when the line would not fit into one log record.
  void logBracketed(const char* prefix, const char* text);

  // Every page's "userid" (missing: "searchItem NG1"), at most 5
  // characters and no comma, which would shift the fields of a request. A
  // user id of the wrong form gets the logon page with a note of what to
  // correct, which reject() then writes.
  [[nodiscard]] bool readUserId();
  // A second item (missing: "searchItem NG2") of at most `max` characters.
  [[nodiscard]] bool readSecondItem(const char* name, size_t max, std::string& out);
  const std::string& userId() const { return userId_; }

  // Sends "<procedure>,<message>" with procCmd (failure: "procCmd() NG").
  // The reply stays owned by this call until it ends.
  [[nodiscard]] bool request(const char* procedure, const std::string& message);
  // The same for a page of a logged-on user: "<procedure>,<session token>,
  // <message>", the token from the browser's cookie ("" when it has none:
  // the procedure refuses it).
  [[nodiscard]] bool requestInSession(const char* procedure, const std::string& message);
  // The reply refuses the session (missing, unknown or expired): "OK", a
  // result digit other than "0" and exactly the procedures' "not logged on"
  // text (the result digit cannot tell it: the database library reduces
  // every failure to "1").
  [[nodiscard]] bool sessionRefused() const;
  // The logon page with the note that the session has ended; the stale
  // cookie is removed. Logs "session NG" and finishes (0).
  [[nodiscard]] int logonAgain();

  // The reply text ("" before a request).
  const char* reply() const { return reply_ != nullptr ? reply_ : ""; }

  // Characters 6 and 7 of the reply must read "OK": else logs
  // "送受信 NG[%s]" with them.
  [[nodiscard]] bool replyOk();
  // replyOk, then the result digit must be "0": else logs
  // "ジョブ実行結果 NG[%s]" with it.
  [[nodiscard]] bool replySucceeded();

  // Failure: -1 (the gateway's retry decision rests on errno).
  [[nodiscard]] int fail() const { return -1; }
  // Failure of the request itself (bad form item): no retry can mend it.
  // Where readUserId has put the logon page with its note, that page is
  // written instead (0).
  [[nodiscard]] int reject();

  // REMOTE_ADDR of the request, fit for a log line ("-" when unknown).
  static std::string remoteAddress();

  Page& page() { return page_; }
  const Settings& settings() const { return settings_; }
  // Writes the page, logs the STOP line and returns 0.
  [[nodiscard]] int finish();

  // The whole of a page that one procedure fills for the logged-on user:
  // the user id, "<procedure>,<session token>,<user id>", the reply's
  // length logged, a refused session sent to the logon page, and the body
  // of a successful reply handed to writePage. What the function returns.
  [[nodiscard]] int userPage(const char* procedure, const std::function<void(const char* body)>& writePage);

 private:
  const zel::FormItem* items_;
  int count_;
  Settings settings_;
  Page page_;
  std::string userId_;
  bool noteWaiting_ = false;
  char* reply_ = nullptr;
};

}  // namespace zel::webapl

#endif
