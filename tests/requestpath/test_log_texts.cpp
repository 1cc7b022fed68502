// The log text catalogues: one row per text, each says what failed, and a
// line of it always fits one log record.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "zel_limits.h"
#include "zel_ocicom.h"
#include "zel_logtext.h"
#include "zel_logtext_access.h"
#include "zel_logtext_cgicom.h"
#include "zel_logtext_escort.h"
#include "zel_logtext_getcsvfile.h"
#include "zel_logtext_logreceive.h"
#include "zel_logtext_logtail.h"
#include "zel_logtext_rpccom.h"
#include "zel_logtext_sockcom.h"
#include "zel_logtext_webapl.h"

namespace {

using zel::logtext::Entry;
using zel::logtext::kAll;

struct Catalogue {
  const char* name;
  const Entry* begin;
  const Entry* end;
};

template <size_t N>
constexpr Catalogue catalogue(const char* name, const Entry (&all)[N]) {
  return {name, all, all + N};
}

const Catalogue kCatalogues[] = {
    catalogue("core", zel::logtext::kAll),
    catalogue("access", zel::logtext::access::kAll),
    catalogue("cgicom", zel::logtext::cgicom::kAll),
    catalogue("escort", zel::logtext::escort::kAll),
    catalogue("getcsvfile", zel::logtext::getcsvfile::kAll),
    catalogue("logreceive", zel::logtext::logreceive::kAll),
    catalogue("logtail", zel::logtext::logtail::kAll),
    catalogue("rpccom", zel::logtext::rpccom::kAll),
    catalogue("sockcom", zel::logtext::sockcom::kAll),
    catalogue("webapl", zel::logtext::webapl::kAll),
};

TEST(LogTexts, IdsAndTextsAreUniqueAndEachSaysWhatFailed) {
  for (const Catalogue& c : kCatalogues) {
    std::set<std::string> ids, texts;
    for (const Entry* e = c.begin; e != c.end; ++e) {
      SCOPED_TRACE(std::string(c.name) + " " + e->id);
      EXPECT_TRUE(ids.insert(e->id).second) << "id twice";
      EXPECT_TRUE(texts.insert(e->text).second) << "text twice: " << e->text;
      EXPECT_GT(std::strlen(e->text), 0u);
      EXPECT_GT(std::strlen(e->failed), 0u);
    }
  }
}

// Values are short (numbers, names, a database's message of at most its
// buffer): the fixed part leaves that room in one record.
TEST(LogTexts, FixedPartLeavesRoomInOneRecord) {
  for (const Catalogue& c : kCatalogues) {
    for (const Entry* e = c.begin; e != c.end; ++e) {
      EXPECT_LT(std::strlen(e->text) + zel::kOciErrorBufSize, zel::kLogMessageMax) << c.name << " " << e->id;
    }
  }
}

// Windows call names of old are gone from the texts written anew: each says
// what failed here. (The other catalogues keep the texts operators know,
// old call names and all; their third column says what failed here.)
TEST(LogTexts, NoTextNamesACallThatDoesNotExist) {
  for (const char* gone : {"CreateFile", "ReadFile", "WriteFile", "OpenSemaphore", "WaitForSingleObject", "SetEvent",
                           "CreateProcess", "ConnectNamedPipe", "FileMapping", "zelShmRequestAdd"}) {
    for (const auto& e : kAll) EXPECT_EQ(std::strstr(e.text, gone), nullptr) << e.id << " names " << gone;
  }
}

}  // namespace
