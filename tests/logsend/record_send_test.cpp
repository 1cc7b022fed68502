/*
 * Exercises zel::logsend::sendRecord against a capture listener on the system log port. Most cases
 * go through sendAndCapture, which runs both ends of one connection and hands back the received
 * bytes together with the sender's own verdict, so the two can be compared. The trust callback in
 * the Route decides what a connected listener gets, and the cases vary it.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "record_parts.h"
#include "record_send.h"
#include "test_support.h"
#include "zel_limits.h"
#include "zel_logrecord.h"

namespace {

constexpr uint16_t kPort = zel::kPortSystemLog;

bool trustAnyone(const plat::Fd&) { return true; }
bool trustNobody(const plat::Fd&) { return false; }

bool listenerAsked = false;
bool noteAsked(const plat::Fd&) {
  listenerAsked = true;
  return true;
}

const zel::logsend::Route kTrusting{kPort, 0, 0, trustAnyone};

// Sends while the capture listener takes one record and closes, as a
// receiver does; returns what it got, or "" for a connection without bytes.
std::string sendAndCapture(zt::CaptureServer& log, const zel::logsend::Route& route, const char* name,
                           const char* message, bool stop, bool& sent) {
  // Accepting on a second thread lets the sender run meanwhile; get() then waits for that thread,
  // so the captured log reference stays valid.
  auto got = std::async(std::launch::async, [&] { return log.acceptRecord(); });
  sent = zel::logsend::sendRecord(route, name, message, stop);
  return got.get();
}

TEST(RecordSend, RecordsAndTheStopRecordGoOutWhole) {
  zt::CaptureServer log(kPort);
  ASSERT_TRUE(log.ok());
  bool sent = false;

  RecordParts p = splitRecord(sendAndCapture(log, kTrusting, "a_much_longer_component_name", "hello", false, sent));
  EXPECT_TRUE(sent);
  EXPECT_TRUE(p.wellFormed);
  EXPECT_EQ(p.digits, "00053");
  EXPECT_TRUE(zt::looksLikeTimeStamp(p.stamp));
  // The name is cut to its first 15 characters.
  EXPECT_EQ(p.name, "a_much_longer_c");
  EXPECT_EQ(p.message, "hello");

  // The stop record needs neither name nor message.
  EXPECT_EQ(sendAndCapture(log, kTrusting, nullptr, nullptr, true, sent), zel::kLogStopRecord);
  EXPECT_TRUE(sent);
}

TEST(RecordSend, AListenerNotTrustedGetsNothing) {
  zt::CaptureServer log(kPort);
  ASSERT_TRUE(log.ok());
  // Starts as true, so the later EXPECT_FALSE holds only if the call stored false.
  bool sent = true;
  const zel::logsend::Route refusing{kPort, 0, 0, trustNobody};
  EXPECT_EQ(sendAndCapture(log, refusing, "zelServer", "secret", false, sent), "");
  EXPECT_FALSE(sent);
}

TEST(RecordSend, NothingIsConnectedForARecordThatCannotBeSent) {
  const std::string tooLong(zel::kLogMessageMax + 1, 'x');
  struct Case {
    const char* name;
    const char* message;
  };
  // One byte over the message limit, then a null name, then a null message; with stop false both
  // texts are required.
  const Case cases[] = {{"zelServer", tooLong.c_str()}, {nullptr, "m"}, {"zelServer", nullptr}};
  const zel::logsend::Route noting{kPort, 0, 0, noteAsked};
  for (const Case& c : cases) {
    listenerAsked = false;
    EXPECT_FALSE(zel::logsend::sendRecord(noting, c.name, c.message, false));
    EXPECT_FALSE(listenerAsked);
  }
}

TEST(RecordSend, NobodyListeningIsAFailureAfterTheRetries) {
  // No CaptureServer is created in this test, and trustAnyone rules out a refusal as the cause of
  // the failure.
  const zel::logsend::Route route{kPort, 2, 10, trustAnyone};
  EXPECT_FALSE(zel::logsend::sendRecord(route, "zelServer", "m", false));
}

}  // namespace
