/*
 * Carries a request from its form items through a procedure call to a finished page. Items are
 * checked before they enter the comma-separated request text, the latest reply is held in reply_
 * and parsed afresh by each check, and the page is collected in page_ until finish() writes it.
 * Failing steps return false and may leave errno as the signal for a retry, so a caller should
 * return through fail() or reject() straight away.
 */
#include "apl_call.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apl_html.h"
#include "apl_notice.h"
#include "apl_reply.h"
#include "apl_session.h"
#include "zel_cgicom.h"
#include "zel_limits.h"
#include "zel_logtext_webapl.h"
#include "zel_sockcom.h"

namespace zel::webapl {

namespace logtext = zel::logtext::webapl;

// items is kept as a pointer, so the array must outlive this object. settings_ has to be declared
// before page_, which is built from it.
AplCall::AplCall(const char* component, const zel::FormItem* items, int count)
    : log(component), items_(items), count_(count), settings_(loadSettings()), page_(settings_) {
  log.line(logtext::kStart);
}

AplCall::~AplCall() { releaseReplyText(reply_); }

void AplCall::logBracketed(const char* prefix, const char* text) {
  static constexpr size_t kCutMarkLen = 3;  // the "..." of kReplyCut
  // For the prefix "procUserLogoff" this is 14 + 2 = 16, and text gets the rest of the record.
  size_t fixed = std::strlen(prefix) + 2;   // "[" and "]"
  size_t room = zel::kLogMessageMax > fixed ? zel::kLogMessageMax - fixed : 0;
  std::string_view whole(text);
  if (whole.size() <= room) {
    log(logtext::kReply, prefix, text);
    return;
  }
  // The mark takes three bytes of the room; the cut may fall one byte shorter still to keep a
  // two-byte character whole.
  size_t keep = sjisPrefixLength(whole, room - kCutMarkLen);
  log(logtext::kReplyCut, prefix, static_cast<int>(keep), text);
}

bool AplCall::readUserId() {
  const char* v = searchItem("userid", items_, count_);
  if (v == nullptr) {
    log.line(logtext::kUserIdMissing);
    return false;
  }
  size_t len = std::strlen(v);
  // strlen counts bytes, so a two-byte character uses up two of the five.
  if (len > kUserIdMax) {
    log(logtext::kUserIdLength, len);
    logonPage(page_, std::string(), Notice::kUserIdTooLong);
    // Makes reject() write the page just built. A missing item builds no page and leaves this
    // false, so reject() then returns -1.
    noteWaiting_ = true;
    return false;
  }
  if (std::strchr(v, ',') != nullptr) {
    log.line(logtext::kUserIdComma);
    logonPage(page_, std::string(), Notice::kUserIdComma);
    noteWaiting_ = true;
    return false;
  }
  userId_ = v;
  return true;
}

bool AplCall::readSecondItem(const char* name, size_t max, std::string& out) {
  const char* v = searchItem(name, items_, count_);
  if (v == nullptr) {
    log.line(logtext::kSecondItemMissing);
    return false;
  }
  size_t len = std::strlen(v);
  if (len > max) {
    // Never the value itself: this may be the password.
    log(logtext::kItemLength, name, len);
    return false;
  }
  out = v;
  return true;
}

bool AplCall::request(const char* procedure, const std::string& message) {
  std::string text = procedure;
  text += ',';
  text += message;
  char* reply = nullptr;
  if (procCmd(text.c_str(), &reply) != 0) {
    log.line(logtext::kRequestNG);
    return false;
  }
  // The old reply is released only once a new one has arrived. Pointers taken from reply() before
  // this are then invalid.
  releaseReplyText(reply_);
  reply_ = reply;
  return true;
}

bool AplCall::requestInSession(const char* procedure, const std::string& message) {
  std::string text = tokenFromCookies(std::getenv("HTTP_COOKIE"));
  text += ',';
  text += message;
  return request(procedure, text);
}

bool AplCall::sessionRefused() const {
  ReplyView r(reply());
  return r.ok() && !r.succeeded() && std::string_view(r.body()) == kNotLoggedOnReply;
}

int AplCall::logonAgain() {
  log(logtext::kSessionNG, userId_.c_str(), remoteAddress().c_str());
  page_.header(clearCookieHeader());
  logonPage(page_, userId_, Notice::kSessionEnded);
  return finish();
}

std::string AplCall::remoteAddress() {
  // Set by the web server; kept to what an address can hold, so that the
  // log line stays one line whatever the environment says.
  const char* v = std::getenv("REMOTE_ADDR");
  if (v == nullptr || *v == '\0') return "-";
  std::string out;
  // Stops at 46 characters. "fe80::1%eth0" passes unchanged, while an uppercase letter beyond F
  // becomes "?".
  for (const char* c = v; *c != '\0' && out.size() < 46; ++c) {
    bool fit = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F') || *c == '.' ||
               *c == ':' || *c == '%' || (*c >= 'g' && *c <= 'z');
    out += fit ? *c : '?';
  }
  return out;
}

bool AplCall::replyOk() {
  ReplyView r(reply());
  if (!r.ok()) {
    std::string status(r.status());
    log(logtext::kReplyStatusNG, status.c_str());
    // The back end answered, but the database did not run the call (it
    // refused the request or failed): an answer, which the gateway does
    // not ask again.
    errno = EAGAIN;
    return false;
  }
  return true;
}

bool AplCall::replySucceeded() {
  if (!replyOk()) return false;
  ReplyView r(reply());
  if (!r.succeeded()) {
    std::string digit(r.digit());
    log(logtext::kResultNG, digit.c_str());
    // The procedure's answer is final; asking again gives the same.
    errno = 0;
    return false;
  }
  return true;
}

int AplCall::reject() {
  if (noteWaiting_) return finish();
  errno = 0;
  return -1;
}

int AplCall::userPage(const char* procedure, const std::function<void(const char* body)>& writePage) {
  if (!readUserId()) return reject();
  if (!requestInSession(procedure, userId())) return fail();
  log(logtext::kReplyLength, procedure, ReplyView(reply()).length());
  // Tested before replySucceeded(), which would log the refusal as a failed result and end without
  // a page.
  if (sessionRefused()) return logonAgain();
  if (!replySucceeded()) return fail();
  // The body is valid for the length of this call; writePage must not keep the pointer, since the
  // reply is released with this object.
  writePage(ReplyView(reply()).body());
  return finish();
}

int AplCall::finish() {
  if (!page_.writeTo(stdout)) {
    log(logtext::kPageWriteNG, errno);
    // Part of the page may be out already: nothing sensible can follow.
    errno = 0;
    return -1;
  }
  log.line(logtext::kStop);
  return 0;
}

}  // namespace zel::webapl
