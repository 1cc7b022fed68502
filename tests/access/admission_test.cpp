// The shared admission step: the decision, the refusal line in each form,
// one line per account, port and minute, and the lookup at the accept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admission.h"
#include "plat_time.h"
#include "plat_net.h"
#include "zel_logtext_access.h"

namespace {

using zel::Right;
using zel::access::Gate;
using zel::access::Peer;
using zel::access::UnknownPeerLine;

constexpr uid_t kInst = 990, kWeb = 33, kDb = 104, kStranger = 65534;

zel::access::Policy policy() {
  zel::access::Policy p;
  p.set(kInst, {kWeb}, {kDb});
  return p;
}

TEST(Admission, DecidesByThePolicyAndAnUnknownPeerGetsOnlyWhatAnyoneGets) {
  const auto p = policy();
  Gate gate(p, 10013);
  const Peer web{kWeb, true, 0}, db{kDb, true, 0}, unknown{};
  EXPECT_TRUE(gate.allows(web, Right::kClient));
  EXPECT_FALSE(gate.allows(db, Right::kClient));
  EXPECT_TRUE(gate.allowsAny(db, {Right::kClient, Right::kDatabase}));
  EXPECT_FALSE(gate.allowsAny(web, {Right::kAdmin, Right::kDatabase}));
  EXPECT_TRUE(gate.allows(unknown, Right::kAnyone));
  EXPECT_FALSE(gate.allowsAny(unknown, {Right::kClient, Right::kDatabase, Right::kAdmin}));
}

TEST(Admission, RefusalLinesByteForByte) {
  const auto p = policy();
  struct Case {
    Peer peer;
    UnknownPeerLine form;
    const char* line;
  } cases[] = {
      {{kStranger, true, 0}, UnknownPeerLine::kPlain, "refused uid[65534] port[10012] command[CGI_REQ_]"},
      {{kStranger, true, 0}, UnknownPeerLine::kWithError, "refused uid[65534] port[10012] command[CGI_REQ_]"},
      {{static_cast<uid_t>(-1), false, 2},
       UnknownPeerLine::kPlain,
       "refused uid[unknown] port[10012] command[CGI_REQ_]"},
      {{static_cast<uid_t>(-1), false, 2},
       UnknownPeerLine::kWithError,
       "refused uid[unknown] err[2] port[10012] command[CGI_REQ_]"},
  };
  for (const Case& c : cases) {
    Gate gate(p, 10012, c.form);
    char line[160];
    gate.formatRefusal(c.peer, "CGI_REQ_", line, sizeof line);
    EXPECT_STREQ(line, c.line);
  }
}

TEST(Admission, AdmitAllowsOrWritesTheRefusalOncePerAccountAndPort) {
  const auto p = policy();
  Gate gate(p, 10010);
  std::vector<std::string> lines;
  auto sink = [&lines](const char* l) { lines.emplace_back(l); };
  EXPECT_TRUE(gate.admit({kDb, true, 0}, Right::kDatabase, "record", sink));
  EXPECT_FALSE(gate.admit({kStranger, true, 0}, Right::kDatabase, "record", sink));
  EXPECT_FALSE(gate.admit({kStranger, true, 0}, Right::kAdmin, "99999", sink));  // same minute: no second line
  EXPECT_FALSE(gate.admit({kWeb, true, 0}, Right::kAdmin, "99999", sink));
  EXPECT_EQ(lines, (std::vector<std::string>{"refused uid[65534] port[10010] command[record]",
                                             "refused uid[33] port[10010] command[99999]"}));
}

TEST(Admission, IdentifyNamesTheAccountOfAnAcceptedConnection) {
  plat::Fd listener, client, server;
  ASSERT_TRUE(plat::tcpSocket(listener));
  ASSERT_TRUE(plat::bindLoopback(listener, 0));
  ASSERT_TRUE(plat::listenOn(listener, 4));
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(plat::connectWithRetry(ntohs(a.sin_port), 0, 0, client), plat::ConnectResult::kConnected);
  ASSERT_TRUE(plat::acceptOn(listener, server));
  const Peer peer = zel::access::identify(server);
  EXPECT_TRUE(peer.known);
  EXPECT_EQ(peer.account, ::geteuid());
  EXPECT_EQ(peer.lookupError, 0);
}

// Within an interval only the first occurrence is written; the next one
// after it is written with the count the interval left unlogged.
TEST(Admission, RefusalsOfAnIntervalAreCounted) {
  zel::access::RefusalLog log;
  const uint64_t key = zel::access::RefusalLog::keyOf(kStranger, 10012);
  const uint64_t otherKind = zel::access::RefusalLog::keyOf(kStranger, 10012, 1);
  EXPECT_TRUE(log.note(key, 1000).line);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(log.note(key, 1001 + i).line);
  EXPECT_TRUE(log.note(otherKind, 1010).line) << "each kind of line apart";
  const auto due = log.note(key, 1000 + zel::kRefusalLogIntervalSec);
  EXPECT_TRUE(due.line);
  EXPECT_EQ(due.unlogged, 5u);
  EXPECT_EQ(log.note(key, 2000).unlogged, 0u);
}

// A stranger who stops: the count of its last interval is still written,
// once, when that interval has ended (with the next connection to the port).
TEST(Admission, TheLastIntervalsCountIsWrittenWhenItEnds) {
  const auto p = policy();
  Gate gate(p, 10010);
  std::vector<std::string> lines;
  const auto sink = [&](const char* l) { lines.emplace_back(l); };
  const Peer stranger{kStranger, true, 0}, unknown{};
  for (int i = 0; i < 4; ++i) gate.connectionLine(stranger, zel::access::Repeated::kBadHeader, "bad header", sink);
  for (int i = 0; i < 3; ++i) gate.refuse(unknown, "connection", sink);
  ASSERT_EQ(lines.size(), 2u);
  lines.clear();
  const int64_t now = plat::unixTime32();
  gate.reportEndedCounts(now, sink);
  EXPECT_TRUE(lines.empty()) << "the interval is still running";
  gate.reportEndedCounts(now + zel::kRefusalLogIntervalSec + 1, sink);
  EXPECT_EQ(lines, (std::vector<std::string>{"uid[65534] port[10010] more[3] within[60s] like[bad header]",
                                             "refused uid[unknown] port[10010] more[2] within[60s]"}));
  lines.clear();
  gate.reportEndedCounts(now + 2 * zel::kRefusalLogIntervalSec + 2, sink);
  EXPECT_TRUE(lines.empty()) << "written once";
  gate.connectionLine(stranger, zel::access::Repeated::kBadHeader, "bad header", sink);
  EXPECT_EQ(lines, std::vector<std::string>{"bad header"}) << "a new interval starts with its own line";
}

TEST(Admission, CountLinesByteForByte) {
  const auto p = policy();
  Gate gate(p, 10010);
  std::vector<std::string> lines;
  const auto sink = [&](const char* l) { lines.emplace_back(l); };
  const Peer stranger{kStranger, true, 0}, web{kWeb, true, 0};
  for (int i = 0; i < 3; ++i) gate.connectionLine(web, zel::access::Repeated::kEarlyClose, "early", sink);
  EXPECT_EQ(lines.size(), 3u) << "a listed account's lines as ever";
  lines.clear();
  for (int i = 0; i < 3; ++i) gate.connectionLine(stranger, zel::access::Repeated::kEarlyClose, "early", sink);
  EXPECT_EQ(lines, std::vector<std::string>{"early"});
  char text[200];
  std::snprintf(text, sizeof text, zel::logtext::access::kRepeatedMore, "65534", 10010u, 2ul, 60, "early");
  EXPECT_STREQ(text, "uid[65534] port[10010] more[2] within[60s] like[early]");
  std::snprintf(text, sizeof text, zel::logtext::access::kRefusedMore, "unknown", 10010u, 7ul, 60);
  EXPECT_STREQ(text, "refused uid[unknown] port[10010] more[7] within[60s]");
}

// A stranger holds its few places; one more is refused; a closed one frees
// its place. The system's own accounts have bounds of their own.
TEST(Admission, ConnectionsAreBoundedPerAccount) {
  const auto p = policy();
  Gate gate(p, 10010);
  std::vector<std::string> lines;
  const auto sink = [&](const char* l) { lines.emplace_back(l); };
  const Peer stranger{kStranger, true, 0}, web{kWeb, true, 0}, owner{kInst, true, 0};
  std::vector<zel::access::Place> held;
  for (int i = 0; i < zel::kStrangerConnectionsMax; ++i) held.push_back(gate.enter(stranger, sink));
  for (const auto& place : held) EXPECT_TRUE(place);
  EXPECT_FALSE(gate.enter(stranger, sink));
  EXPECT_EQ(lines, std::vector<std::string>{"refused uid[65534] port[10010] command[connection]"});
  held.pop_back();
  EXPECT_TRUE(gate.enter(stranger, sink));
  std::vector<zel::access::Place> webPlaces;
  for (int i = 0; i < zel::kListedConnectionsMax; ++i) webPlaces.push_back(gate.enter(web, sink));
  EXPECT_TRUE(webPlaces.back());
  EXPECT_FALSE(gate.enter(web, sink));
  for (int i = 0; i < zel::kListedConnectionsMax * 2; ++i) EXPECT_TRUE(gate.enter(owner, sink));
}

}  // namespace
