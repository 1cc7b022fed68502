/*
 * The database call writes its result text straight behind seven reserved characters; the count
 * and status go in front once the outcome and length are known.
 */
#include "job_reply.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace zel::jobsession {

static_assert(kResultTextCap >= zel::kOciResultBufSize, "the result text fits behind the prefix");
static_assert(kReplyPrefixLen + zel::kOciResultBufSize - 1 == zel::kQueueTextMax,
              "the longest result text makes the longest job reply text");

size_t finishJobReply(int callResult, const char* errorText, char* reply) {
  char* body = reply + kReplyPrefixLen;
  const char* status = "OK";
  if (callResult != 0) {
    status = "NG";
    size_t n = strnlen(errorText, kResultTextCap - 1);
    std::memcpy(body, errorText, n);
    body[n] = '\0';
  }
  // Bounded even if a result text came without its terminator.
  size_t bodyLen = strnlen(body, kResultTextCap - 1);
  body[bodyLen] = '\0';
  char prefix[kReplyPrefixLen + 1];
  // The count includes the two status letters, so a body of 4 after OK gives 00006OK. It is built
  // in a separate buffer because snprintf's terminator would overwrite the first body character in
  // reply.
  std::snprintf(prefix, sizeof prefix, "%05zu%s", bodyLen + 2, status);
  std::memcpy(reply, prefix, kReplyPrefixLen);
  return kReplyPrefixLen + bodyLen;
}

size_t execJob(const char* request, char* reply) {
  std::array<char, zel::kOciErrorBufSize> errorText{};
  reply[kReplyPrefixLen] = '\0';
  int rc = ocidb_callProc(request, reply + kReplyPrefixLen, errorText.data());
  return finishJobReply(rc, errorText.data(), reply);
}

}  // namespace zel::jobsession
