// The message between the FastCGI supervisor and its request process: what
// is sent arrives as it was, the web server's connection with it when one is
// handed over, and a malformed or cut message is refused, never read past.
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

// The head of a message: the length and the request id.
std::string withLength(uint32_t length, const std::string& rest, uint32_t requestId = 0) {
  std::string m(2 * sizeof length, '\0');
  std::memcpy(m.data(), &length, sizeof length);
  std::memcpy(m.data() + sizeof length, &requestId, sizeof requestId);
  return m + rest;
}

bool receive(int fd, std::vector<std::string>& env) {
  zel::gateway::HandedConnection connection;
  return zel::gateway::receiveRequest(fd, env, connection) && !connection.valid();
}

TEST(RequestChannel, EnvironmentArrivesAsSent) {
  Pair p;
  const std::vector<std::string> env = {"QUERY_STRING=", "HTTP_X=a=b", "ZEL_HOME=/z", std::string(5000, 'v')};
  ASSERT_TRUE(zel::gateway::sendRequest(p.a.get(), env));
  ASSERT_TRUE(zel::gateway::sendRequest(p.a.get(), {}));
  std::vector<std::string> got;
  ASSERT_TRUE(receive(p.b.get(), got));
  EXPECT_EQ(got, env);
  ASSERT_TRUE(receive(p.b.get(), got));
  EXPECT_TRUE(got.empty());
}

#ifndef _WIN32  // a descriptor goes only to a forked child
// The connection arrives as a descriptor of its own: what is written on it
// reaches the other end of the original, also after the sender closed its
// copy; requests before and after it come without one.
TEST(RequestChannel, ConnectionComesWithItsRequest) {
  Pair p;
  Pair web;
  ASSERT_TRUE(zel::gateway::sendRequest(p.a.get(), {"A=1"}));
  ASSERT_TRUE(zel::gateway::sendRequest(p.a.get(), {"B=2"}, web.a.get(), 7));
  ASSERT_TRUE(zel::gateway::sendRequest(p.a.get(), {"C=3"}, web.a.get(), 0));
  web.a.reset();
  std::vector<std::string> got;
  ASSERT_TRUE(receive(p.b.get(), got));
  EXPECT_EQ(got, (std::vector<std::string>{"A=1"}));
  zel::gateway::HandedConnection connection;
  ASSERT_TRUE(zel::gateway::receiveRequest(p.b.get(), got, connection));
  EXPECT_EQ(got, (std::vector<std::string>{"B=2"}));
  ASSERT_TRUE(connection.valid());
  EXPECT_EQ(connection.requestId, 7);
  ASSERT_EQ(plat::sendAll(connection.fd.get(), "page", 4), 0);
  connection.fd.reset();
  char page[5] = {};
  EXPECT_EQ(plat::receiveAll(web.b.get(), page, 4), 0);
  EXPECT_STREQ(page, "page");
  ASSERT_TRUE(receive(p.b.get(), got));
  EXPECT_EQ(got, (std::vector<std::string>{"C=3"}));
  // A request id without a descriptor: the request, nothing to answer on.
  const std::string bare = withLength(4, std::string("D=4\0", 4), 9);
  ASSERT_EQ(plat::sendAll(p.a.get(), bare.data(), bare.size()), 0);
  ASSERT_TRUE(receive(p.b.get(), got));
  EXPECT_EQ(got, (std::vector<std::string>{"D=4"}));
}
#endif

TEST(RequestChannel, EntryWithZeroByteIsLeftOut) {
  Pair p;
  ASSERT_TRUE(zel::gateway::sendRequest(p.a.get(), {"A=1", std::string("B=2\0C=3", 7), "D=4"}));
  std::vector<std::string> got;
  ASSERT_TRUE(receive(p.b.get(), got));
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
  p.a.reset();
  std::vector<std::string> got{"left over"};
  zel::gateway::HandedConnection connection;
  EXPECT_FALSE(zel::gateway::receiveRequest(p.b.get(), got, connection));
}

const Malformed kMalformed[] = {
    {"nothing at all", ""},
    {"half a length", std::string("\x05\x00", 2)},
    {"a length without its request id", std::string("\x03\x00\x00\x00A=1", 7)},
    {"length beyond the limit", withLength(zel::gateway::kMaxEnvironmentBytes + 1, std::string(16, 'x'))},
    {"largest length", withLength(UINT32_MAX, "A=1")},
    {"fewer bytes than the length", withLength(10, std::string("A=1\0", 4))},
    {"last entry without its zero byte", withLength(7, std::string("A=1\0B=2", 7))},
};

INSTANTIATE_TEST_SUITE_P(Cases, RequestChannelRefuses, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed>& p) { return "case" + std::to_string(p.index); });

}  // namespace
