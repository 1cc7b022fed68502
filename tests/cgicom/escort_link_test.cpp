// The client's kept connection to zelEscort against a scripted stand-in on
// port 10012: what it sends, when it connects again, and that a request is
// sent a second time only when the escort provably never read it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "escort_link.h"
#include "plat_time.h"
#include "test_support.h"
#include "zel_limits.h"
#include "zel_message.h"
#include "zel_shm.h"

namespace {

using zel::cgicom::EscortLink;

int listenEscort() { return zt::listenPort(zel::kPortEscort); }

std::string header(const char* command, long length, const char* reserved) {
  char h[zel::kHeaderSize];
  zel::formatHeader(h, command, length, 0, reserved);
  return std::string(h, sizeof h);
}

// One message as its header announces it, or "" at the end.
std::string readMessage(int c) {
  std::string m = zt::readExactly(c, zel::kHeaderSize);
  if (m.size() != zel::kHeaderSize) return "";
  return m + zt::readExactly(c, std::stoul(m.substr(8, 8)));
}

// What the stand-in does with each connection, in order: a script gets the
// connection and the log of every message it read.
using Script = std::function<void(int conn, std::vector<std::string>& seen)>;

class ScriptedEscort {
 public:
  explicit ScriptedEscort(std::vector<Script> scripts) : listener_(listenEscort()) {
    thread_ = std::thread([this, scripts] {
      for (const Script& s : scripts) {
        int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) return;
        s(c, seen_);
        ::close(c);
      }
    });
  }
  ~ScriptedEscort() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  bool ready() const { return listener_ >= 0; }
  std::vector<std::string> seen() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  int listener_;
  std::thread thread_;
  std::vector<std::string> seen_;
};

// Answers `n` messages with the echo of their payload, granting the kept
// connection when `grant`.
Script answer(int n, bool grant) {
  return [n, grant](int c, std::vector<std::string>& seen) {
    for (int i = 0; i < n; ++i) {
      std::string m = readMessage(c);
      if (m.empty()) return;
      seen.push_back(m);
      std::string body = m.substr(zel::kHeaderSize);
      zt::sendBytes(c, header("OK______", static_cast<long>(body.size()), grant ? "KEEPOPEN" : "00000000") + body);
    }
  };
}

struct Exchange {
  EscortLink::Step step;
  std::string body;
};

Exchange send(EscortLink& link, const std::string& text) {
  std::string message(zel::kHeaderSize, '\0');
  message += text;
  const int64_t deadline = plat::monotonicMs() + 5000;
  zel::MessageHeader h;
  Exchange e{link.request("CGI_REQ_", message.data(), text.size(), {20, 50}, deadline, h), ""};
  if (e.step != EscortLink::Step::kHeaderIn) return e;
  e.body.assign(static_cast<size_t>(zel::headerNumber(h.length)), '\0');
  if (!link.receivePayload(e.body.data(), e.body.size(), deadline)) e.step = EscortLink::Step::kHeaderFailed;
  return e;
}

TEST(EscortLink, OneShotLinkSendsTheOneShotBytesOnAConnectionPerRequest) {
  ScriptedEscort escort({answer(5, true), answer(5, true)});
  ASSERT_TRUE(escort.ready());
  EscortLink link(false);
  for (const char* text : {"p,1", "p,2"}) {
    Exchange e = send(link, text);
    ASSERT_EQ(e.step, EscortLink::Step::kHeaderIn);
    EXPECT_EQ(e.body, text);
    EXPECT_FALSE(link.open());  // even a reply that grants it: it never asked
  }
  auto seen = escort.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "CGI_REQ_000000030000000000000000p,1");
}

TEST(EscortLink, KeptConnectionCarriesRequestsInOrderUntilTheReplyEndsIt) {
  // One connection: three granted replies, then one that is not.
  ScriptedEscort escort({[](int c, std::vector<std::string>& seen) {
    answer(3, true)(c, seen);
    answer(1, false)(c, seen);
    seen.push_back(zt::readToClose(c, 2000));  // the client closes at once
  }});
  ASSERT_TRUE(escort.ready());
  EscortLink link(true);
  for (int i = 0; i < 4; ++i) {
    Exchange e = send(link, "p," + std::to_string(i));
    ASSERT_EQ(e.step, EscortLink::Step::kHeaderIn);
    EXPECT_EQ(e.body, "p," + std::to_string(i));
    EXPECT_EQ(link.open(), i != 3);
  }
  auto seen = escort.seen();
  ASSERT_EQ(seen.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)].substr(0, 24), "CGI_REQ_00000003KEEPOPEN");
  EXPECT_EQ(seen[4], "");  // nothing after the last reply
}

// Each case: the first connection's script after one granted reply, then
// whether the second request reaches the escort again on a new connection
// (sent once in all) or fails without a second send.
struct EndCase {
  const char* name;
  Script afterFirst;
  bool secondServed;
};

TEST(EscortLink, ARequestIsSentAgainOnlyWhenTheEscortNeverReadIt) {
  const EndCase cases[] = {
      // Idle end seen before the send: the end notice, or just the close.
      {"notice before the send",
       [](int c, std::vector<std::string>&) { zt::sendBytes(c, header("KEEPEND_", 0, "00000000")); }, true},
      {"close before the send", [](int, std::vector<std::string>&) {}, true},
      // The notice after the request came: the escort read nothing of it.
      {"notice after the send",
       [](int c, std::vector<std::string>& seen) {
         seen.push_back("unread " + readMessage(c));
         zt::sendBytes(c, header("KEEPEND_", 0, "00000000"));
       },
       true},
      // The request was read and the connection closed without a reply: it
      // may have run, so it is never sent again.
      {"close after the read", [](int c, std::vector<std::string>& seen) { seen.push_back(readMessage(c)); }, false},
  };
  for (const EndCase& k : cases) {
    SCOPED_TRACE(k.name);
    const bool sleepFirst = std::string(k.name).find("before") != std::string::npos;
    ScriptedEscort escort({[&k](int c, std::vector<std::string>& seen) {
                             answer(1, true)(c, seen);
                             k.afterFirst(c, seen);
                           },
                           answer(1, true)});
    ASSERT_TRUE(escort.ready());
    EscortLink link(true);
    ASSERT_EQ(send(link, "p,first").step, EscortLink::Step::kHeaderIn);
    if (sleepFirst) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Exchange e = send(link, "p,second");
    std::vector<std::string> seen;
    if (k.secondServed) {
      ASSERT_EQ(e.step, EscortLink::Step::kHeaderIn);
      EXPECT_EQ(e.body, "p,second");
      seen = escort.seen();
    } else {
      EXPECT_EQ(e.step, EscortLink::Step::kHeaderFailed);
      // The stand-in's second connection never comes: end it.
      EscortLink other(false);
      (void)send(other, "p,end");
      seen = escort.seen();
      seen.pop_back();
    }
    int served = 0;
    for (const std::string& m : seen) {
      if (m.size() > zel::kHeaderSize && m.substr(zel::kHeaderSize) == "p,second") ++served;
    }
    EXPECT_EQ(served, 1);
  }
}

// However the escort's reply arrives, the link reads exactly it: in one
// send, in pieces apart in time, larger than one receive takes. Bytes
// beyond the reply (no escort sends them) end the kept connection.
TEST(EscortLink, ReadsTheReplyHoweverItArrives) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<size_t> cuts;  // where the reply is cut into sends, 20 ms apart
    std::string surplus;
  };
  const Case cases[] = {
      {"one send", "p,1", {}, ""},
      {"header in two pieces, then the payload", "p,2", {10, zel::kHeaderSize}, ""},
      {"header, then the payload in two pieces", std::string(3000, 'x'), {zel::kHeaderSize, 1000}, ""},
      {"payload beyond one receive", std::string(zel::kQueueTextMax, 'y'), {}, ""},
      {"bytes beyond the reply", "p,3", {}, "junk"},
  };
  for (const Case& c : cases) {
    std::vector<Script> scripts{[&c](int conn, std::vector<std::string>& seen) {
      seen.push_back(readMessage(conn));
      const std::string reply = header("OK______", static_cast<long>(c.body.size()), "KEEPOPEN") + c.body + c.surplus;
      size_t from = 0;
      for (size_t cut : c.cuts) {
        zt::sendBytes(conn, reply.substr(from, cut - from));
        from = cut;
        plat::sleepMs(20);
      }
      zt::sendBytes(conn, reply.substr(from));
      answer(1, true)(conn, seen);
    }};
    // After a surplus the next request comes on a connection of its own.
    if (!c.surplus.empty()) scripts.push_back(answer(1, true));
    ScriptedEscort escort(scripts);
    ASSERT_TRUE(escort.ready());
    EscortLink link(true);
    Exchange e = send(link, "p,0");
    ASSERT_EQ(e.step, EscortLink::Step::kHeaderIn) << c.name;
    EXPECT_EQ(e.body, c.body) << c.name;
    EXPECT_EQ(link.open(), c.surplus.empty()) << c.name;
    // The next request: on the same connection, or on a new one after the surplus.
    e = send(link, "p,next");
    EXPECT_EQ(e.body, "p,next") << c.name;
    link.close();
    EXPECT_EQ(escort.seen().size(), 2u) << c.name;
  }
}

// The socket's receive time-out is kept from request to request only while
// it keeps each request's own deadline: a shorter wait after a long one
// ends at its own deadline.
TEST(EscortLink, EachRequestWaitsUntilItsOwnDeadline) {
  ScriptedEscort escort({[](int c, std::vector<std::string>& seen) {
    answer(1, true)(c, seen);
    seen.push_back(readMessage(c));  // never answered
    seen.push_back(zt::readToClose(c, 5000));
  }});
  ASSERT_TRUE(escort.ready());
  EscortLink link(true);
  ASSERT_EQ(send(link, "p,long").step, EscortLink::Step::kHeaderIn);
  std::string message(zel::kHeaderSize, '\0');
  message += "p,short";
  zel::MessageHeader h;
  const int64_t start = plat::monotonicMs();
  EXPECT_EQ(link.request("CGI_REQ_", message.data(), 7, {}, start + 300, h), EscortLink::Step::kHeaderFailed);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
  EXPECT_LT(plat::monotonicMs() - start, 2500);
  EXPECT_FALSE(link.open());
}

}  // namespace
