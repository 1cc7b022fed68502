// The channel of the CSV transfer between hosts, both ends in this process
// over a socket pair, with certificates of a CA of the test's own.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "plat_time.h"
#include "test_pki.h"
#include "tls_channel.h"

namespace {

using zel::tls::Channel;
using zel::tls::Context;
using zel::tls::FaultText;

constexpr char kAddress[] = "10.77.0.1";

class TlsChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki = new zt::Pki;
    ASSERT_TRUE(pki->ok());
    ASSERT_TRUE(pki->issue("node", kAddress));
    ASSERT_TRUE(pki->issue("other", "10.77.0.2"));
    ASSERT_TRUE(pki->issue("stranger", kAddress, true));
  }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = Channel(plat::Fd(fds[0]));
    server = Channel(plat::Fd(fds[1]));
    ASSERT_TRUE(trust.loadClient(pki->ca().c_str(), fault)) << fault.data();
  }
  Context serverContext(const std::string& name) {
    Context c;
    EXPECT_TRUE(c.loadServer(pki->cert(name).c_str(), pki->key(name).c_str(), nullptr, nullptr, fault))
        << fault.data();
    return c;
  }
  static int64_t in(int ms) { return plat::monotonicMs() + ms; }
  // Both handshakes at once; the client's outcome.
  bool handshake(const Context& serverCtx, bool& serverOk) {
    auto s = std::async(std::launch::async, [&] { return server.secureAsServer(serverCtx, in(3000)); });
    const bool ok = client.secureAsClient(trust, kAddress, in(3000));
    serverOk = s.get();
    return ok;
  }

  static zt::Pki* pki;
  Context trust;
  FaultText fault{};
  Channel client, server;
};
zt::Pki* TlsChannelTest::pki = nullptr;

TEST_F(TlsChannelTest, FramedBytesCrossWholeBothWays) {
  Context node = serverContext("node");
  bool serverOk = false;
  ASSERT_TRUE(handshake(node, serverOk)) << client.fault();
  ASSERT_TRUE(serverOk) << server.fault();
  // More than the socket buffers hold, so both ends wait for each other.
  std::string sent(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
  std::string got(sent.size(), '\0');
  auto reader = std::async(std::launch::async, [&] { return server.receiveAllBy(got.data(), got.size(), in(10000)); });
  EXPECT_EQ(client.sendAll(sent.data(), sent.size(), in(10000)), 0);
  EXPECT_EQ(reader.get(), 0) << server.fault();
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(server.sendAll("OK______", 8, in(1000)), 0);
  char answer[8];
  ASSERT_EQ(client.receiveAllBy(answer, sizeof answer, in(1000)), 0);
  EXPECT_EQ(std::string(answer, 8), "OK______");
  // Nothing more waits, and the peer is still there.
  EXPECT_FALSE(server.waitReadable(50));
  EXPECT_FALSE(server.peerGoneAndDrained());
  client.reset();
  EXPECT_TRUE(server.waitReadable(1000));
  EXPECT_TRUE(server.peerGoneAndDrained());
}

TEST_F(TlsChannelTest, AReceiverTheSenderCannotVerifyGetsNoHandshake) {
  struct Case {
    const char* what;
    const char* name;
    const char* reason;
  } cases[] = {
      {"not issued by the CA", "stranger", "certificate verify failed"},
      {"issued for another address", "other", "IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Context ctx = serverContext(c.name);
    bool serverOk = true;
    EXPECT_FALSE(handshake(ctx, serverOk));
    EXPECT_EQ(errno, EPROTO);
    EXPECT_NE(std::strstr(client.fault(), c.reason), nullptr) << client.fault();
    EXPECT_FALSE(serverOk);  // the server learns of it: nothing was sent
  }
}

TEST_F(TlsChannelTest, APeerThatSpeaksNoTlsOrNothingFailsTheHandshakeInTime) {
  // Clear text where the server's hello belongs.
  auto talker = std::async(std::launch::async, [&] {
    char hello[512];
    (void)::recv(server.fd(), hello, sizeof hello, 0);
    const char clear[] = "OK______0000000000000000OK______";
    return ::send(server.fd(), clear, sizeof clear - 1, MSG_NOSIGNAL);
  });
  EXPECT_FALSE(client.secureAsClient(trust, kAddress, in(3000)));
  EXPECT_EQ(errno, EPROTO) << client.fault();
  talker.get();

  // A peer that never answers: the deadline ends the wait.
  SetUp();
  const int64_t start = plat::monotonicMs();
  EXPECT_FALSE(client.secureAsClient(trust, kAddress, in(300)));
  EXPECT_EQ(errno, ETIMEDOUT);
  const int64_t took = plat::monotonicMs() - start;
  EXPECT_GE(took, 250);
  EXPECT_LT(took, 2000);
}

TEST_F(TlsChannelTest, APeerThatClosesMidRecordOrMidMessageFailsAtOnce) {
  Context node = serverContext("node");
  bool serverOk = false;
  ASSERT_TRUE(handshake(node, serverOk));
  ASSERT_TRUE(serverOk);
  // The start of an application data record announcing 64 bytes, 10 of them sent.
  const char partial[] = "\x17\x03\x03\x00\x40" "0123456789";
  ASSERT_EQ(::send(client.fd(), partial, sizeof partial - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof partial - 1));
  client.reset();
  char buf[32];
  int64_t start = plat::monotonicMs();
  EXPECT_EQ(server.receiveAllBy(buf, sizeof buf, in(5000)), -1);
  EXPECT_EQ(errno, EPIPE) << server.fault();
  EXPECT_LT(plat::monotonicMs() - start, 2000);

  // Whole records, but fewer bytes than the message announced.
  SetUp();
  ASSERT_TRUE(handshake(node, serverOk));
  ASSERT_EQ(client.sendAll("PUTCSV__0000", 12, in(1000)), 0);
  client.reset();
  start = plat::monotonicMs();
  EXPECT_EQ(server.receiveAllBy(buf, sizeof buf, in(5000)), -1);
  EXPECT_EQ(errno, EPIPE) << server.fault();
  EXPECT_LT(plat::monotonicMs() - start, 2000);
  EXPECT_EQ(std::string(buf, 12), "PUTCSV__0000");
}

TEST_F(TlsChannelTest, AReceiverCertificateIsCheckedAtLoading) {
  Context c;
  EXPECT_TRUE(c.loadServer(pki->cert("node").c_str(), pki->key("node").c_str(), pki->ca().c_str(), kAddress, fault))
      << fault.data();
  struct Case {
    const char* what;
    std::string cert, key;
    const char* address;
    const char* reason;
  } cases[] = {
      {"no certificate file", pki->folder() + "/none.crt", pki->key("node"), kAddress, "certificate file"},
      {"another certificate's key", pki->cert("node"), pki->key("other"), kAddress, "key file"},
      {"not from the CA", pki->cert("stranger"), pki->key("stranger"), kAddress, "certificate for 10.77.0.1"},
      {"for another address", pki->cert("other"), pki->key("other"), kAddress, "IP address mismatch"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Context bad;
    fault.fill('\0');
    EXPECT_FALSE(bad.loadServer(k.cert.c_str(), k.key.c_str(), pki->ca().c_str(), k.address, fault));
    EXPECT_FALSE(bad.loaded());
    EXPECT_NE(std::strstr(fault.data(), k.reason), nullptr) << fault.data();
    EXPECT_EQ(std::strstr(fault.data(), "PRIVATE"), nullptr);  // never a key's bytes
  }
  Context noCa;
  EXPECT_FALSE(noCa.loadClient((pki->folder() + "/none.crt").c_str(), fault));
  EXPECT_NE(std::strstr(fault.data(), "CA file"), nullptr) << fault.data();
}

}  // namespace
