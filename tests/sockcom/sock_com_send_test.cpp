#include <gtest/gtest.h>

#include <cerrno>

#include <future>
#include <string>

#include "record_parts.h"
#include "test_support.h"
#include "zel_limits.h"
#include "zel_logtext_sockcom.h"
#include "zel_message.h"
#include "zel_sockcom.h"

namespace {

using namespace std::string_literals;

TEST(SockComSend, HeadersAreByteExact) {
  // Null data and empty data differ. With null data no payload follows and the length goes into
  // the header as given, so 12 appears as "00000012". Commands are brought to eight bytes, by zero
  // bytes or by cutting.
  struct Case {
    const char* what;
    int port;
    const char* command;
    const char* data;
    int length;
    int number;
    std::string wire;
  };
  const Case cases[] = {
      {"stop of the escort", zel::kPortEscort, "FINISH__", nullptr, 0, 0,
       "FINISH__"s + "00000000" + "00000000" + "00000000"},
      {"payload and number", zel::kPortCsv, "PUTCSV__", "a,b,c", 5, 7,
       "PUTCSV__"s + "00000005" + "00000000" + "00000007" + "a,b,c"},
      {"short command filled with zero bytes", zel::kPortCsv, "AB", "xy", 2, 0,
       "AB\0\0\0\0\0\0"s + "00000002" + "00000000" + "00000000" + "xy"},
      {"long command cut to eight", zel::kPortCsv, "CLOSECSVXYZ", "", 0, 3,
       "CLOSECSV"s + "00000000" + "00000000" + "00000003"},
      {"header only: length field carries the number", zel::kPortCsv, "CLOSECSV", nullptr, 0, 12,
       "CLOSECSV"s + "00000012" + "00000000" + "00000000"},
      {"stop of the application log", zel::kPortAplLog, "99999___", nullptr, 0, 0,
       "99999___"s + "00000000" + "00000000" + "00000000"},
  };
  for (const Case& c : cases) {
    // Made anew for each row and closed at its end, since several rows use the same port.
    zt::CaptureServer target(c.port);
    ASSERT_TRUE(target.ok()) << c.what;
    EXPECT_EQ(sockComSend(c.port, c.command, c.data, c.length, c.number), 0) << c.what;
    EXPECT_EQ(target.acceptOne(), c.wire) << c.what;
  }
}

TEST(SockComSend, LongestPayloadIsSentWhole) {
  zt::CaptureServer target(zel::kPortCsv);
  ASSERT_TRUE(target.ok());
  std::string payload(zel::kTextMax, 'p');
  payload.back() = 'E';
  ASSERT_EQ(sockComSend(zel::kPortCsv, zel::kCmdPutCsv, payload.data(), static_cast<int>(payload.size()), 0), 0);
  const std::string got = target.acceptOne();
  ASSERT_EQ(got.size(), zel::kHeaderSize + zel::kTextMax);
  EXPECT_EQ(got.substr(8, 8), "00010176");
  EXPECT_EQ(got.substr(zel::kHeaderSize), payload);
}

TEST(SockComSend, LengthOutsideTheLimitIsLoggedAndNothingConnects) {
  zt::CaptureServer log(zel::kPortSystemLog);
  zt::CaptureServer target(zel::kPortCsv);
  ASSERT_TRUE(log.ok() && target.ok());
  // One byte over the limit, so the longer length tried below still matches real memory.
  const std::string payload(zel::kTextMax + 1, 'p');
  for (int length : {static_cast<int>(zel::kTextMax) + 1, -1}) {
    EXPECT_EQ(sockComSend(zel::kPortCsv, zel::kCmdPutCsv, payload.data(), length, 0), -1) << length;
    RecordParts p = splitRecord(log.acceptRecord());
    EXPECT_EQ(p.name, "sockComSend    ");
    EXPECT_EQ(p.message, zel::logtext::sockcom::kLengthNG);
  }
  // The first connection the target sees is the next good message.
  ASSERT_EQ(sockComSend(zel::kPortCsv, zel::kCmdCloseCsv, nullptr, 0, 0), 0);
  EXPECT_EQ(target.acceptOne().substr(0, 8), zel::kCmdCloseCsv);
}

TEST(SockComSend, EveryFailedConnectIsLoggedRetryZeroToTwenty) {
  zt::CaptureServer log(zel::kPortSystemLog);
  ASSERT_TRUE(log.ok());
  // Nobody listens on the CSV port.
  auto result =
      std::async(std::launch::async, [] { return sockComSend(zel::kPortCsv, zel::kCmdFinish, nullptr, 0, 0); });
  for (int retry = 0; retry <= zel::kConnectRetries; ++retry) {
    RecordParts p = splitRecord(log.acceptRecord());
    EXPECT_EQ(p.name, "sockComSend    ");
    EXPECT_EQ(p.message, zt::formatText(zel::logtext::sockcom::kConnectNG, ECONNREFUSED, 10011, retry));
  }
  EXPECT_EQ(result.get(), -1);
  EXPECT_EQ(log.acceptRecord(300), "");  // no 22nd record
}

}  // namespace
