// The message between the FastCGI supervisor and its request process: what
// is sent arrives as it was, and a malformed or cut message is refused, never
// read past.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plat_child.h"
#include "plat_net.h"
#include "request_channel.h"

namespace {

// Sends environments through one end of a fresh socket pair and reads them at the other.
// Well-formed lists go through sendRequest and come back through receiveRequest; malformed ones
// are written to the socket as raw bytes, since sendRequest would not produce them. Each test
// builds its own Pair, so no bytes are left over from another test.
struct Pair {
  plat::Fd a;
  plat::Fd b;
  Pair() { EXPECT_TRUE(plat::socketPair(a, b)); }
};

// The length goes in front in the machine's own byte order and need not match rest: withLength(10,
// four bytes) makes an 8-byte message that promises 10 bytes after the length.
std::string withLength(uint32_t length, const std::string& rest) {
  std::string m(sizeof length, '\0');
  std::memcpy(m.data(), &length, sizeof length);
  return m + rest;
}

TEST(RequestChannel, EnvironmentArrivesAsSent) {
  Pair p;
  const std::vector<std::string> env = {"QUERY_STRING=", "HTTP_X=a=b", "ZEL_HOME=/z", std::string(5000, 'v')};
  ASSERT_TRUE(zel::gateway::sendRequest(p.a.get(), env));
  // Queued behind the first message before anything is read, so the first receive must stop
  // exactly at its message's end, and the second must empty got.
  ASSERT_TRUE(zel::gateway::sendRequest(p.a.get(), {}));
  std::vector<std::string> got;
  ASSERT_TRUE(zel::gateway::receiveRequest(p.b.get(), got));
  EXPECT_EQ(got, env);
  ASSERT_TRUE(zel::gateway::receiveRequest(p.b.get(), got));
  EXPECT_TRUE(got.empty());
}

TEST(RequestChannel, EntryWithZeroByteIsLeftOut) {
  Pair p;
  // The explicit length 7 keeps the bytes after the zero byte; a plain literal would end at "B=2".
  ASSERT_TRUE(zel::gateway::sendRequest(p.a.get(), {"A=1", std::string("B=2\0C=3", 7), "D=4"}));
  std::vector<std::string> got;
  ASSERT_TRUE(zel::gateway::receiveRequest(p.b.get(), got));
  EXPECT_EQ(got, (std::vector<std::string>{"A=1", "D=4"}));
}

TEST(RequestChannel, TooLargeIsNotSent) {
  Pair p;
  // The text alone fills the limit, so the entry's closing zero byte takes it over.
  EXPECT_FALSE(zel::gateway::sendRequest(p.a.get(), {std::string(zel::gateway::kMaxEnvironmentBytes, 'x')}));
}

struct Malformed {
  const char* what;
  std::string bytes;  // then the sender closes
};

class RequestChannelRefuses : public ::testing::TestWithParam<Malformed> {};

TEST_P(RequestChannelRefuses, Message) {
  Pair p;
  const std::string& bytes = GetParam().bytes;
  ASSERT_EQ(plat::sendAll(p.a.get(), bytes.data(), bytes.size()), 0);
  // Closing the sender turns a short message into an end of stream; otherwise the receiver could
  // wait for the missing bytes.
  p.a.reset();
  std::vector<std::string> got{"left over"};
  EXPECT_FALSE(zel::gateway::receiveRequest(p.b.get(), got));
}

const Malformed kMalformed[] = {
    {"nothing at all", ""},
    {"half a length", std::string("\x05\x00", 2)},
    {"length beyond the limit", withLength(zel::gateway::kMaxEnvironmentBytes + 1, std::string(16, 'x'))},
    {"largest length", withLength(UINT32_MAX, "A=1")},
    {"fewer bytes than the length", withLength(10, std::string("A=1\0", 4))},
    {"last entry without its zero byte", withLength(7, std::string("A=1\0B=2", 7))},
};

INSTANTIATE_TEST_SUITE_P(Cases, RequestChannelRefuses, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed>& p) { return "case" + std::to_string(p.index); });

}  // namespace
