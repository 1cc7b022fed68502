// The pieces of zelEscort that need no server: its log line writer and the
// texts of its replies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <string>

#include "arrival.h"
#include "escort_log.h"
#include "escort_reply.h"
#include "plat_fd.h"
#include "plat_file.h"
#include "session_table.h"
#include "test_support.h"

namespace zel::escort {
namespace {

class EscortLogTest : public ::testing::Test {
 protected:
  zt::TempHome home_;
  std::string path_ = home_.path("log/zelEscortLog.txt");
};

TEST_F(EscortLogTest, LineLayout) {
  EscortLog log;
  ASSERT_TRUE(log.open(path_));
  log.write("main", "####### START #######");
  log.writef("ClientIF", zel::logtext::escort::kHeaderReceiveNG, 7);
  auto lines = zt::splitLines(zt::readFile(path_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(zt::looksLikeTimeStamp(lines[0].substr(0, 31)));
  EXPECT_EQ(lines[0].substr(31), ":main           :####### START #######");
  EXPECT_EQ(lines[1].substr(31), ":ClientIF       :" + zt::formatText(zel::logtext::escort::kHeaderReceiveNG, 7));
  EXPECT_EQ(zt::readFile(path_).back(), '\n');
}

// A client's command field reaches the refusal line: its control
// characters show, and no line of the file starts with the client's text.
TEST_F(EscortLogTest, TextFromOutsideCannotBreakTheLine) {
  EscortLog log;
  ASSERT_TRUE(log.open(path_));
  log.writef("ClientIF", "refused uid[65534] port[10012] command[%s]", "\nFAKE\r\x7f");
  auto lines = zt::splitLines(zt::readFile(path_));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(31), ":ClientIF       :refused uid[65534] port[10012] command[^JFAKE^M^?]");
}

TEST_F(EscortLogTest, AppendsToExistingFile) {
  zt::writeFile(path_, "earlier line\n");
  EscortLog log;
  ASSERT_TRUE(log.open(path_));
  log.write("main", "x");
  EXPECT_EQ(zt::readFile(path_).substr(0, 13), "earlier line\n");
}

// Name and message together may have 192 characters; one more drops the line.
TEST_F(EscortLogTest, LinesOverLimitAreDropped) {
  struct Case {
    std::string name;
    size_t messageLength;
    bool written;
  };
  const Case cases[] = {
      {"ClientIF", 184, true}, {"ClientIF", 185, false}, {"main", 188, true},       {"main", 189, false},
      {"", 192, true},         {"", 193, false},         {"ClientIF", 2000, false},
  };
  for (const Case& c : cases) {
    std::remove(path_.c_str());
    EscortLog log;
    ASSERT_TRUE(log.open(path_));
    std::string message(c.messageLength, 'm');
    log.write(c.name.c_str(), message.c_str());
    log.writef(c.name.c_str(), "%s", message.c_str());
    std::string content = zt::readFile(path_);
    if (c.written) {
      EXPECT_EQ(content.size(), 2 * (48 + c.messageLength + 1)) << c.name << " " << c.messageLength;
    } else {
      EXPECT_EQ(content, "") << c.name << " " << c.messageLength;
    }
  }
}

TEST_F(EscortLogTest, WithoutFileLinesAreDropped) {
  EscortLog log;
  EXPECT_FALSE(log.open(home_.path("missing/folder/log.txt")));
  log.write("main", "nowhere");  // no crash, nothing written
  EXPECT_FALSE(log.isOpen());
}

TEST(EscortReply, StatusLine) {
  const int32_t fresh[14] = {0, 0, 0, 0, 0, 800, 0, 0, 180, 0, 0, 0, 0, 0};
  char out[kStatusLineMax + 1];
  size_t n = formatStatusLine(fresh, out, sizeof out);
  EXPECT_EQ(std::string(out, n),
            "00000,00000,00000,00000,00000,00800,00000,00000,00180,00000,00000,00000,00000,00000\n");
  EXPECT_EQ(n, 84u);

  const int32_t extreme[14] = {INT32_MIN, INT32_MAX, -1, 123456, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  n = formatStatusLine(extreme, out, sizeof out);
  EXPECT_EQ(std::string(out, n).substr(0, 37), "-2147483648,2147483647,-0001,123456,0");
  // The widest words still fit the room reserved for the line.
  const int32_t widest[14] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN,
                              INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  EXPECT_EQ(formatStatusLine(widest, out, sizeof out), 14u * 12u);  // 14 words of 11, 13 commas, "\n"
}

TEST(EscortReply, RecordNumbers) {
  const int32_t slot[8] = {1700000000, 0, 0, 3, 11, 0, 3, 42};
  char out[kRecordNumbersMax + 1];
  size_t n = formatRecordNumbers(slot, out, sizeof out);
  EXPECT_EQ(std::string(out, n), "1700000000,00000,00000,00003,00011,00000,00003,00042,00011,");
  const int32_t widest[8] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  EXPECT_EQ(formatRecordNumbers(widest, out, sizeof out), kRecordNumbersMax);
  // Too small a buffer gives 0, never an overrun.
  char tiny[10];
  EXPECT_EQ(formatRecordNumbers(slot, tiny, sizeof tiny), 0u);
}

TEST(EscortReply, SlotIndex) {
  struct Case {
    const char* payload;
    long index;
  };
  const Case cases[] = {
      {"0", 0},  {"397", 397},  {"398", 398}, {"", 0},          {"abc", 0},
      {"-5", 0}, {"12abc", 12}, {" 7", 0},    {"0000397", 397}, {"99999999999999999999", 1000000000L}};
  for (const Case& c : cases) EXPECT_EQ(parseSlotIndex(c.payload), c.index) << c.payload;
}

}  // namespace
}  // namespace zel::escort

namespace escort_table {

using zel::escort::SessionTable;

// Job requests hold at most kJobSessionsMax entries; the rest serve the
// other commands. A freed entry sets the event the reception polls once an
// acquire has found none, and only then.
TEST(SessionTable, JobRequestsLeaveEntriesForTheOtherCommands) {
  auto table = std::make_unique<SessionTable>();
  ASSERT_EQ(table->acquire(true), 0);
  table->release(0);
  EXPECT_FALSE(table->freedEvent().consume()) << "nobody waited for the entry";
  for (int s = 0; s < SessionTable::kJobSessionsMax; ++s) ASSERT_EQ(table->acquire(true), s);
  EXPECT_EQ(table->acquire(true), -1) << "no more for job requests";
  EXPECT_FALSE(table->freedEvent().consume());
  for (int s = SessionTable::kJobSessionsMax; s < SessionTable::kCount; ++s) ASSERT_EQ(table->acquire(false), s);
  EXPECT_EQ(table->acquire(false), -1);
  table->release(SessionTable::kCount - 1);  // a status command's entry
  EXPECT_TRUE(table->freedEvent().consume());
  EXPECT_EQ(table->acquire(true), -1) << "still no room for job requests";
  EXPECT_EQ(table->acquire(false), SessionTable::kCount - 1);
  table->release(42);  // a job request's entry
  EXPECT_TRUE(table->freedEvent().consume()) << "the job acquire above found none";
  EXPECT_EQ(table->acquire(true), 42);
  EXPECT_EQ(table->inUseCount(), SessionTable::kCount);
}

// A session thread sleeps until its entry is handed a connection.
TEST(SessionTable, SessionThreadTakesTheHandedOverConnection) {
  auto table = std::make_unique<SessionTable>();
  plat::Fd handed;
  ASSERT_TRUE(plat::openNullInput(handed));
  const int fd = handed.get();
  std::atomic<int> taken{-1};
  std::thread session([&] { taken = table->nextConnection(3).client.release(); });
  int s = table->acquire();
  ASSERT_EQ(s, 0);
  zel::escort::Arrival arrival;
  arrival.client = std::move(handed);
  table->handOver(3, std::move(arrival));
  session.join();
  EXPECT_EQ(taken.load(), fd);
  plat::Fd(fd).reset();
}

}  // namespace escort_table
