// The job reply text: five-digit count C, then "OK" and the result text of
// the database call (result digit and reply message), or "NG" and the error
// text of a failed call. C counts the characters after the five digits.
//   a procedure answering abc  -> 00006OK0abc
//   a failed call, empty error -> 00002NG
#ifndef ZEL_SERVERS_JOBSESSION_JOB_REPLY_H
#define ZEL_SERVERS_JOBSESSION_JOB_REPLY_H

#include <cstddef>

#include "zel_ocicom.h"
#include "zel_shm.h"

namespace zel::jobsession {

constexpr size_t kReplyPrefixLen = zel::kJobReplyPrefixLen;  // count and "OK"/"NG"
// The reply buffer holds the longest job reply text (kQueueTextMax, 10176:
// 7 + 1 + 10168) and its terminator; the result text is written behind the
// 7 reserved characters.
constexpr size_t kReplyBufSize = zel::kQueueTextBufSize;
constexpr size_t kResultTextCap = kReplyBufSize - kReplyPrefixLen;  // 10170

// Completes the job reply text in `reply` (kReplyBufSize bytes) after a
// database call that returned `callResult`: on 0 the result text is already
// at reply + 7; otherwise `errorText` (may be empty) is placed there.
// Returns the length of the job reply text.
[[nodiscard]] size_t finishJobReply(int callResult, const char* errorText, char* reply);

// Runs the job request text as a stored-procedure call and leaves the job
// reply text in `reply` (kReplyBufSize bytes). Returns its length. A failed
// call is an answer ("NG"), never a worker failure.
[[nodiscard]] size_t execJob(const char* request, char* reply);

}  // namespace zel::jobsession

#endif
