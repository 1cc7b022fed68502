// The job reply text as the worker builds it from a database call's outcome.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job_reply.h"
#include "zel_shm.h"

namespace {

using zel::jobsession::finishJobReply;
using zel::jobsession::kReplyBufSize;
using zel::jobsession::kReplyPrefixLen;

// Lays out the buffer as finishJobReply expects it, with the terminated result text after the
// space for the prefix. The '#' filling makes leftover bytes visible in the returned text.
std::string finish(int callResult, const std::string& resultText, const std::string& errorText) {
  std::vector<char> reply(kReplyBufSize, '#');
  std::memcpy(reply.data() + kReplyPrefixLen, resultText.c_str(), resultText.size() + 1);
  size_t n = finishJobReply(callResult, errorText.c_str(), reply.data());
  EXPECT_EQ(reply[n], '\0');
  return std::string(reply.data(), n);
}

// The five digits count what follows them: "OK" and "0abc" are 6 bytes, "NG" and the 35-byte error
// text are 37.
TEST(JobReply, Cases) {
  struct Case {
    int callResult;
    std::string resultText, errorText, reply;
  } cases[] = {
      {0, "0abc", "", "00006OK0abc"},
      {0, "1", "", "00003OK1"},
      {-98, "", "", "00002NG"},  // no comma in the request text
      {-1, "", "ERROR: procedure x() does not exist", "00037NGERROR: procedure x() does not exist"},
      {-2, "stale", "", "00002NG"},  // a failed call never shows a result text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(finish(c.callResult, c.resultText, c.errorText), c.reply);
  }
}

// The 8 bytes are five length digits, "OK" and the result digit: 10168 + 1 + 2 gives 10171, and
// the digits bring it to 10176.
TEST(JobReply, LongestReplyMessageFillsTheLongestText) {
  std::string message(zel::kQueueTextMax - 8, 'x');  // 10168
  std::string reply = finish(0, "0" + message, "");
  ASSERT_EQ(reply.size(), zel::kQueueTextMax);
  EXPECT_EQ(reply, "10171OK0" + message);
}

TEST(JobReply, LongestErrorText) {
  std::string error(511, 'e');
  EXPECT_EQ(finish(-1, "", error), "00513NG" + error);
}

// With no terminator anywhere in the buffer, the search for the text's end must stop at the limit:
// the text is cut to 10176 bytes and the terminator goes right after it.
TEST(JobReply, ResultTextWithoutTerminatorStaysInsideTheBuffer) {
  std::vector<char> reply(kReplyBufSize, 'y');
  size_t n = finishJobReply(0, "", reply.data());
  EXPECT_EQ(n, zel::kQueueTextMax);
  EXPECT_EQ(reply[n], '\0');
  EXPECT_EQ(std::string(reply.data(), 8), "10171OKy");
}

}  // namespace
