// The log text catalogue: one row per text, each says what failed, and a
// line of it always fits one log record.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "zel_limits.h"
#include "zel_ocicom.h"
#include "zel_logtext.h"

namespace {

using zel::logtext::kAll;

TEST(LogTexts, IdsAndTextsAreUniqueAndEachSaysWhatFailed) {
  std::set<std::string> ids, texts;
  for (const auto& e : kAll) {
    SCOPED_TRACE(e.id);
    EXPECT_TRUE(ids.insert(e.id).second) << "id twice";
    EXPECT_TRUE(texts.insert(e.text).second) << "text twice: " << e.text;
    EXPECT_GT(std::strlen(e.text), 0u);
    EXPECT_GT(std::strlen(e.failed), 0u);
  }
}

// Values are short (numbers, names, a database's message of at most its
// buffer): the fixed part leaves that room in one record.
TEST(LogTexts, FixedPartLeavesRoomInOneRecord) {
  for (const auto& e : kAll) {
    EXPECT_LT(std::strlen(e.text) + zel::kOciErrorBufSize, zel::kLogMessageMax) << e.id;
  }
}

// Windows call names of old are gone: each text says what failed here.
TEST(LogTexts, NoTextNamesACallThatDoesNotExist) {
  for (const char* gone : {"CreateFile", "ReadFile", "WriteFile", "OpenSemaphore", "WaitForSingleObject", "SetEvent",
                           "CreateProcess", "ConnectNamedPipe", "FileMapping", "zelShmRequestAdd"}) {
    for (const auto& e : kAll) EXPECT_EQ(std::strstr(e.text, gone), nullptr) << e.id << " names " << gone;
  }
}

}  // namespace
