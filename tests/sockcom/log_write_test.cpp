#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "plat_dl.h"
#include "plat_path.h"
#include "plat_time.h"
#include "record_parts.h"
#include "test_support.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_sockcom.h"

namespace {

std::string nowStamp() {
  char s[zel::kTimeStampLen + 1];
  plat::sjisTimeStamp(s);
  return s;
}

TEST(LogRecordFormat, SaturdayExampleIsByteExact) {
  plat::setEnvironment("TZ", "JST-9");
  tzset();
  char stamp[zel::kTimeStampLen + 1];
  plat::sjisTimeStampAt(1290211503, stamp);  // 2010-11-20 09:05:03 JST
  plat::setEnvironment("TZ", nullptr);
  tzset();
  char out[zel::kMessageBufSize];
  size_t len = zel::formatLogRecord(out, sizeof out, stamp, "zelServer", "####### START #######");
  EXPECT_EQ(std::string(out, len),
            "00069" + zt::sjis("2010年11月20日(土) 09時05分03秒") + ":zelServer      :####### START #######");
  EXPECT_EQ(len, 74u);
}

TEST(LogRecordFormat, ControlCharactersAreMadeVisible) {
  // A control byte becomes '^' and the byte with bit 0x40 flipped: newline 0x0A gives 'J' (0x4A)
  // and 0x7F gives '?' (0x3F). Tab is the exception and stays. The third row needs its explicit
  // length of 10, or the string would end at the zero byte.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"id=\nFAKE line", "id=^JFAKE line"},
      {std::string("a\r\0b\x1b[31m\x7f", 10), "a^M^@b^[[31m^?"},
      {"tab\tstays", "tab\tstays"},
      {"\x83\x81\x83\x93\x83\x6f", "\x83\x81\x83\x93\x83\x6f"},  // Shift_JIS stays whole
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    // No row has 99 bytes of output, so the empty row passes only if copyVisible sets n itself.
    size_t n = 99;
    ASSERT_TRUE(zel::copyVisible(out, sizeof out, c.in, n)) << c.in;
    EXPECT_EQ(std::string(out, n), c.out);
  }
  char small[4];
  size_t n = 0;
  EXPECT_FALSE(zel::copyVisible(small, sizeof small, "\n\n", n)) << "four bytes and a terminator do not fit";
  // Three visible bytes and the terminator fill the four-byte buffer exactly.
  EXPECT_TRUE(zel::copyVisible(small, sizeof small, "\nx", n));
  EXPECT_EQ(std::string(small, n), "^Jx");
}

TEST(ZelLogWrite, SendsOneRecordWithTheTimeOfWriting) {
  zt::CaptureServer log(zel::kPortSystemLog);
  ASSERT_TRUE(log.ok());
  const std::string before = nowStamp();
  ASSERT_EQ(ZelLogWrite("zelServer", "####### START #######", 0), 0);
  const std::string after = nowStamp();
  const std::string record = log.acceptRecord();
  ASSERT_EQ(record.size(), 74u);
  RecordParts p = splitRecord(record);
  EXPECT_TRUE(p.wellFormed);
  EXPECT_EQ(p.digits, "00069");
  EXPECT_TRUE(zt::looksLikeTimeStamp(p.stamp));
  // The second may change during the write. Only when both readings agree is the stamp in between
  // known exactly.
  if (before == after) {
    EXPECT_EQ(p.stamp, before);
  }
  EXPECT_EQ(p.name, "zelServer      ");
  EXPECT_EQ(p.message, "####### START #######");
}

TEST(ZelLogWrite, NameFieldIsPaddedOrCutToFifteen) {
  struct Case {
    const char* name;
    const char* field;
  };
  const Case cases[] = {
      {"zelServer", "zelServer      "},
      {"exactly15chars_", "exactly15chars_"},
      {"sixteen_chars_16", "sixteen_chars_1"},
      {"a_much_longer_component_name", "a_much_longer_c"},
      {"", "               "},
  };
  zt::CaptureServer log(zel::kPortSystemLog);
  ASSERT_TRUE(log.ok());
  for (const Case& c : cases) {
    ASSERT_EQ(ZelLogWrite(c.name, "m", 0), 0) << c.name;
    RecordParts p = splitRecord(log.acceptRecord());
    EXPECT_EQ(p.name, c.field) << c.name;
    // The name field has a fixed width, so the length is the same for every name: 31 + 1 + 15 + 1
    // and one byte of message make 49.
    EXPECT_EQ(p.digits, "00049") << c.name;
    EXPECT_EQ(p.message, "m") << c.name;
  }
}

TEST(ZelLogWrite, MessageLengthsAtTheEdges) {
  zt::CaptureServer log(zel::kPortSystemLog);
  ASSERT_TRUE(log.ok());

  ASSERT_EQ(ZelLogWrite("x", "", 0), 0);
  std::string record = log.acceptRecord();
  EXPECT_EQ(record.size(), 53u);
  EXPECT_EQ(record.substr(0, 5), "00048");

  std::string longest(zel::kLogMessageMax, 'L');
  // A different last byte shows that the end of the message arrived and was not cut off.
  longest.back() = 'E';
  ASSERT_EQ(ZelLogWrite("x", longest.c_str(), 0), 0);
  record = log.acceptRecord();
  ASSERT_EQ(record.size(), zel::kLogRecordMax);
  // 48 bytes of stamp, name and colons plus 10176 of message.
  EXPECT_EQ(record.substr(0, 5), "10224");
  EXPECT_EQ(splitRecord(record).message, longest);

  // One byte more is refused before any connect: the next connection that
  // arrives is the probe's.
  const std::string tooLong(zel::kLogMessageMax + 1, 'L');
  EXPECT_EQ(ZelLogWrite("x", tooLong.c_str(), 0), -1);
  ASSERT_EQ(ZelLogWrite("x", "probe", 0), 0);
  EXPECT_EQ(splitRecord(log.acceptRecord()).message, "probe");
}

TEST(ZelLogWrite, StopCodeSendsOnlyTheStopRecord) {
  zt::CaptureServer log(zel::kPortSystemLog);
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(ZelLogWrite("zelServer", "####### STOP  #######", zel::kLogStopCode), 0);
  // Name, message and stamp are all dropped. 99999 cannot be taken for a length, as the longest
  // record has 10224.
  EXPECT_EQ(log.acceptRecord(), "99999");
}

TEST(ZelLogWrite, NullTextsAreRefused) {
  EXPECT_EQ(ZelLogWrite(nullptr, "m", 0), -1);
  EXPECT_EQ(ZelLogWrite("x", nullptr, 0), -1);
}

TEST(ZelLogWrite, GivesUpAfterTwentyOneConnectsAboutTwoSecondsApart) {
  const int64_t start = plat::monotonicMs();
  EXPECT_EQ(ZelLogWrite("x", "nobody listens", 0), -1);
  const int64_t took = plat::monotonicMs() - start;
  // Twenty-one connects have twenty pauses between them. The 50 ms are slack for timer rounding.
  EXPECT_GE(took, 20 * zel::kConnectPauseMs - 50);
  EXPECT_LT(took, zt::scaled(10000));
}

// The application-log build (zelSockApl), loaded once and kept: the library
// keeps its buffers until the process ends.
plat::DynamicLibrary& applicationBuild() {
  static plat::DynamicLibrary lib;
  if (!lib.loaded()) (void)lib.load((zt::binDir() + "/" + ZEL_SOCKAPL_FILE).c_str());
  return lib;
}

// The application-log build is the same code with the other port.
TEST(ZelLogWrite, ApplicationBuildWritesToTheApplicationLog) {
  plat::DynamicLibrary& lib = applicationBuild();
  ASSERT_TRUE(lib.loaded()) << lib.errorText();
  auto aplLogWrite = reinterpret_cast<int (*)(const char*, const char*, int)>(lib.symbol("ZelLogWrite"));
  ASSERT_NE(aplLogWrite, nullptr);
  ASSERT_NE(lib.symbol("sockComSend"), nullptr);

  zt::CaptureServer aplLog(zel::kPortAplLog);
  ASSERT_TRUE(aplLog.ok());
  ASSERT_EQ(aplLogWrite("webApl", "to the application log", 0), 0);
  RecordParts p = splitRecord(aplLog.acceptRecord());
  EXPECT_EQ(p.name, "webApl         ");
  EXPECT_EQ(p.message, "to the application log");
}

// With nobody listening, a page's record is given up after three connects
// (two pauses), not after two seconds.
TEST(ZelLogWrite, ApplicationBuildGivesUpWithinAFewHundredMilliseconds) {
  plat::DynamicLibrary& lib = applicationBuild();
  ASSERT_TRUE(lib.loaded()) << lib.errorText();
  auto aplLogWrite = reinterpret_cast<int (*)(const char*, const char*, int)>(lib.symbol("ZelLogWrite"));
  ASSERT_NE(aplLogWrite, nullptr);
  const int64_t start = plat::monotonicMs();
  EXPECT_EQ(aplLogWrite("webApl", "nobody listens", 0), -1);
  const int64_t took = plat::monotonicMs() - start;
  EXPECT_GE(took, zel::kPageLogConnectRetries * zel::kConnectPauseMs - 50);
  EXPECT_LT(took, zt::scaled(1000));
}

}  // namespace
