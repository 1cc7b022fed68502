#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "access_policy.h"
#include "plat_net.h"
#include "plat_peer.h"
#include "test_support.h"

namespace {

using zel::Right;
using zel::access::Policy;

constexpr uid_t kInst = 990, kWeb = 33, kDb = 104, kStranger = 65534;

TEST(AccessPolicy, WhoMayDoWhat) {
  Policy p;
  p.set(kInst, {kWeb}, {kDb});
  struct Case {
    uid_t who;
    Right right;
    bool allowed;
  } cases[] = {
      {0, Right::kAdmin, true},          {kInst, Right::kAdmin, true},       {kWeb, Right::kAdmin, false},
      {kDb, Right::kAdmin, false},       {kStranger, Right::kAdmin, false},  {kWeb, Right::kClient, true},
      {kDb, Right::kClient, false},      {kStranger, Right::kClient, false}, {kInst, Right::kClient, true},
      {kDb, Right::kDatabase, true},     {kWeb, Right::kDatabase, false},    {0, Right::kDatabase, true},
      {kStranger, Right::kAnyone, true}, {kWeb, Right::kAnyone, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(p.allows(c.who, c.right), c.allowed) << "uid " << c.who << " right " << static_cast<int>(c.right);
  EXPECT_TRUE(p.trustedServer(0));
  EXPECT_TRUE(p.trustedServer(kInst));
  EXPECT_FALSE(p.trustedServer(kStranger));
}

TEST(AccessPolicy, ParsesSettingsText) {
  auto n = zel::access::parseAccessText(
      "# the web server\nclient www-data\n\tclient  other # trailing comment\r\ndatabase postgres\n"
      "\nbogus line\nclient\nclient two names\n");
  EXPECT_EQ(n.clients, (std::vector<std::string>{"www-data", "other"}));
  EXPECT_EQ(n.database, (std::vector<std::string>{"postgres"}));
  EXPECT_EQ(n.badLines, (std::vector<std::string>{"bogus line", "client", "client two names"}));
}

TEST(AccessPolicy, LoadsOwnerAndAccountsFromTheInstallation) {
  zt::TempHome home;
  std::ofstream(home.path("conf/access.conf")) << "client nobody\ndatabase no-such-account-zel\n";
  Policy p;
  std::vector<std::string> warnings;
  ASSERT_TRUE(p.load(home.root(), &warnings));
  EXPECT_EQ(p.installation(), ::geteuid());
  EXPECT_TRUE(p.allows(kStranger, Right::kClient));  // nobody is listed as a client here
  EXPECT_FALSE(p.allows(kStranger, Right::kDatabase));
  EXPECT_EQ(warnings, (std::vector<std::string>{"unknown account no-such-account-zel"}));

  Policy missing;
  EXPECT_FALSE(missing.load(home.path("absent")));
}

TEST(AccessPolicy, RefusalsAreLoggedOncePerAccountPortAndMinute) {
  zel::access::RefusalLog log;
  EXPECT_TRUE(log.shouldLog(kStranger, 10012, 1000));
  EXPECT_FALSE(log.shouldLog(kStranger, 10012, 1059));
  EXPECT_TRUE(log.shouldLog(kStranger, 10013, 1059));
  EXPECT_TRUE(log.shouldLog(kWeb, 10012, 1059));
  EXPECT_TRUE(log.shouldLog(kStranger, 10012, 1060));
}

TEST(AccessPolicy, OwnConnectionIsAllowedForAdmin) {
  Policy p;
  p.set(::geteuid(), {}, {});
  plat::Fd listener, client, server;
  ASSERT_TRUE(plat::tcpSocket(listener));
  ASSERT_TRUE(plat::bindLoopback(listener, 0));
  ASSERT_TRUE(plat::listenOn(listener, 4));
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(plat::connectWithRetry(ntohs(a.sin_port), 0, 0, client), plat::ConnectResult::kConnected);
  ASSERT_TRUE(plat::acceptOn(listener, server));
  uid_t peer;
  EXPECT_TRUE(zel::access::peerAllowed(p, server, Right::kAdmin, peer));
  EXPECT_EQ(peer, ::geteuid());
}

}  // namespace
