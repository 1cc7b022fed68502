#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "plat_time.h"
#include "test_support.h"

namespace {

// Fixed zone without tzdata: Japan Standard Time, UTC+9.
class JapanTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz, hadTz_ = true;
    zt::setEnv("TZ", "JST-9");
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      zt::setEnv("TZ", saved_);
    } else {
      zt::unsetEnv("TZ");
    }
    tzset();
  }
  static std::string stampAt(int64_t t) {
    char out[zel::kTimeStampLen + 1];
    plat::sjisTimeStampAt(t, out);
    return std::string(out);
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

constexpr int64_t kSaturday20101120 = 1290211503;  // 2010-11-20 09:05:03 JST
constexpr int64_t kDay = 86400;

TEST_F(JapanTime, StampIsThirtyOneShiftJisBytes) {
  EXPECT_EQ(stampAt(kSaturday20101120), zt::sjis("2010年11月20日(土) 09時05分03秒"));
  EXPECT_EQ(stampAt(kSaturday20101120).size(), zel::kTimeStampLen);
}

TEST_F(JapanTime, WeekdayKanjiFromSundayOn) {
  const char* const days[] = {"日", "月", "火", "水", "木", "金", "土"};
  for (int d = 0; d < 7; ++d) {
    // 2010-11-21 was a Sunday.
    const std::string stamp = stampAt(kSaturday20101120 + (d + 1) * kDay);
    // The date takes 6 + 4 + 4 bytes and the bracket one, so the two-byte weekday starts at byte
    // 15.
    EXPECT_EQ(stamp.substr(15, 2), zt::sjis(days[d])) << "weekday " << d;
  }
}

TEST_F(JapanTime, NumbersAreZeroPadded) {
  // 2011-01-02 00:00:00 JST.
  EXPECT_EQ(stampAt(1293894000), zt::sjis("2011年01月02日(日) 00時00分00秒"));
}

}  // namespace
