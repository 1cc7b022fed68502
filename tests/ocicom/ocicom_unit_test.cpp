// zelOciCom parts that need no database: the job request text, the
// statement, the status mapping and the service lookup.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job_request.h"
#include "pg_service.h"
#include "pg_status.h"
#include "test_support.h"

namespace {

TEST(JobRequest, SplitTable) {
  const std::string n62(62, 'a');
  struct Case {
    std::string text;
    bool ok;
    std::string name, message;
  };
  // The first comma splits, so later commas belong to the message, which may be empty. Every
  // dotted part of a name must start with a letter: "schema.pkg.proc" passes, while "a..b", "a."
  // and "a.1b" fail. After that letter, digits, '$', '#' and '_' are accepted.
  const std::vector<Case> cases = {
      {"procUserLogon,u1,pw,with,commas", true, "procUserLogon", "u1,pw,with,commas"},
      {"zt_abc,", true, "zt_abc", ""},
      {"a,", true, "a", ""},
      {"schema.pkg.proc,x", true, "schema.pkg.proc", "x"},
      {"p$1#x_Y,m", true, "p$1#x_Y", "m"},
      {n62 + ",m", true, n62, "m"},  // first comma is the 63rd character
      {n62 + "a,m", false, "", ""},  // the 64th
      {"nocomma", false, "", ""},
      {"", false, "", ""},
      {",msg", false, "", ""},
      {"a b,m", false, "", ""},
      {"a;drop,m", false, "", ""},
      {"a'b,m", false, "", ""},
      {"a\"b,m", false, "", ""},
      {"a(b),m", false, "", ""},
      {"1abc,m", false, "", ""},
      {"_abc,m", false, "", ""},
      {"a..b,m", false, "", ""},
      {".a,m", false, "", ""},
      {"a.,m", false, "", ""},
      {"a-b,m", false, "", ""},
      {"a.1b,m", false, "", ""},
      {"\xe3\x81\x82,m", false, "", ""},
  };
  for (const auto& c : cases) {
    zel::ocicom::JobRequest r{};
    EXPECT_EQ(zel::ocicom::splitJobRequest(c.text.c_str(), r), c.ok) << c.text;
    // The outputs are compared only after success; for a refused text the return value alone is
    // checked.
    if (c.ok) {
      EXPECT_EQ(std::string(r.name), c.name);
      EXPECT_EQ(std::string(r.message), c.message);
    }
  }
  zel::ocicom::JobRequest r{};
  EXPECT_FALSE(zel::ocicom::splitJobRequest(nullptr, r));
}

TEST(JobRequest, CallStatement) {
  char buf[zel::ocicom::kStatementBufSize];
  // The name is folded to lower case and each dotted part is quoted on its own, so "Sch.P#1"
  // becomes "sch"."p#1". The message is not in the text; it is bound as $1.
  ASSERT_TRUE(zel::ocicom::buildCallStatement("procUserLogon", buf, sizeof buf));
  EXPECT_STREQ(buf, "CALL \"procuserlogon\"($1, NULL, NULL)");
  ASSERT_TRUE(zel::ocicom::buildCallStatement("Sch.P#1", buf, sizeof buf));
  EXPECT_STREQ(buf, "CALL \"sch\".\"p#1\"($1, NULL, NULL)");
  // The worst name (31 one-letter parts) fits.
  std::string worst = "a";
  // Short parts grow most, as each gains two quotes: 31 quoted letters and 30 dots make 31 * 3 +
  // 30 = 123 characters from a name of 61.
  for (int i = 0; i < 30; ++i) worst += ".a";
  ASSERT_EQ(worst.size(), 61u);
  EXPECT_TRUE(zel::ocicom::buildCallStatement(worst, buf, sizeof buf));
  // The statement for "abc" takes 26 characters and its terminator, so 10 bytes must be refused.
  EXPECT_FALSE(zel::ocicom::buildCallStatement("abc", buf, 10));
}

TEST(PgStatus, MappingTable) {
  struct Case {
    ExecStatusType status;
    bool warned;
    int code;
  };
  // A warning turns a success from 0 into 9 but does not soften an error: PGRES_FATAL_ERROR stays
  // -1 with or without it.
  const std::vector<Case> cases = {
      {PGRES_COMMAND_OK, false, 0},   {PGRES_TUPLES_OK, false, 0},      {PGRES_TUPLES_OK, true, 9},
      {PGRES_COMMAND_OK, true, 9},    {PGRES_NONFATAL_ERROR, false, 9}, {PGRES_EMPTY_QUERY, false, 1},
      {PGRES_FATAL_ERROR, false, -1}, {PGRES_FATAL_ERROR, true, -1},    {PGRES_BAD_RESPONSE, false, -1},
      {PGRES_COPY_IN, false, -3},     {PGRES_PIPELINE_SYNC, false, -4}, {PGRES_PIPELINE_ABORTED, false, -4},
      {PGRES_COPY_OUT, false, -5},    {PGRES_COPY_BOTH, false, -5},
  };
  for (const auto& c : cases) {
    // libpq builds a result with the given status without a connection; the caller owns it, hence
    // the PQclear in each pass.
    PGresult* res = PQmakeEmptyPGresult(nullptr, c.status);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(zel::ocicom::mapResult(res, c.warned), c.code) << PQresStatus(c.status) << " warned " << c.warned;
    PQclear(res);
  }
  // A missing result has a code of its own, distinct from the -1 of a failed statement.
  EXPECT_EQ(zel::ocicom::mapResult(nullptr, false), -2);
}

TEST(PgService, LookupFollowsLibpqFiles) {
  zt::TempHome home;
  const std::string userFile = home.path("conf/services.conf");
  // "zel" occurs here only as a dbname value, so looking it up must fail; "zelprod2" checks that a
  // name has to match whole. The indented header still counts.
  ASSERT_TRUE(zt::writeFile(userFile, "# services\n[zelprod]\ndbname=zel\n  [indented]\nhost=/tmp\n[other]x\n"));
  const std::string sysDir = home.path("doc");
  ASSERT_TRUE(zt::writeFile(sysDir + "/pg_service.conf", "[systemwide]\ndbname=x\n"));
  // libpq takes the user's service file from PGSERVICEFILE and the system-wide pg_service.conf
  // from the directory in PGSYSCONFDIR; a service in either one is found.
  setenv("PGSERVICEFILE", userFile.c_str(), 1);
  setenv("PGSYSCONFDIR", sysDir.c_str(), 1);
  EXPECT_TRUE(zel::ocicom::serviceDefined("zelprod"));
  EXPECT_TRUE(zel::ocicom::serviceDefined("indented"));
  EXPECT_TRUE(zel::ocicom::serviceDefined("systemwide"));
  EXPECT_FALSE(zel::ocicom::serviceDefined("zel"));
  EXPECT_FALSE(zel::ocicom::serviceDefined("zelprod2"));
  EXPECT_FALSE(zel::ocicom::serviceDefined(""));
  // With the user file missing, its services are gone, but the system-wide file is still searched.
  setenv("PGSERVICEFILE", home.path("conf/missing.conf").c_str(), 1);
  EXPECT_FALSE(zel::ocicom::serviceDefined("zelprod"));
  EXPECT_TRUE(zel::ocicom::serviceDefined("systemwide"));
  // The environment belongs to the whole process, so tests that run later would otherwise inherit
  // these paths.
  unsetenv("PGSERVICEFILE");
  unsetenv("PGSYSCONFDIR");
}

}  // namespace
