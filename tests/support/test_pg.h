// Helpers for tests that need the private PostgreSQL cluster (scripts/
// pgcluster.sh, started by the zel_pg CTest fixture). psql runs with an
// argument vector; the system role's password reaches it through a private
// password file, never its command line.
#ifndef ZEL_TESTS_SUPPORT_TEST_PG_H
#define ZEL_TESTS_SUPPORT_TEST_PG_H

#include <string>
#include <vector>

#include "test_run.h"

namespace zt {

// Connection settings of the test cluster, from the test environment
// (PGHOST, PGPORT, ZEL_PG_DB, ZEL_PG_USER, ZEL_PG_PASSWORD, ZEL_PG_SUPERUSER).
std::string pgHost();
std::string pgPort();
std::string pgDatabase();  // the system's database, owned by pgUser()
std::string pgUser();      // the system's login role (password authentication)
std::string pgPassword();
std::string pgSuperuser();  // bootstrap superuser (peer authentication)

// psql as the bootstrap superuser on `db`, with ON_ERROR_STOP, no psqlrc.
RunResult psqlAsSuperuser(const std::string& db, const std::vector<std::string>& args);
// psql as pgUser() on `db`, with ON_ERROR_STOP, the password in a private
// password file for the run.
RunResult psqlAsUser(const std::string& db, const std::vector<std::string>& args);

// A SQL file or statement as the superuser (default: the system's database).
bool pgRunSqlFile(const std::string& file, const std::string& db = pgDatabase());
bool pgRunSql(const std::string& sql, const std::string& db = pgDatabase());
// One query's rows as psql -At prints them (fields joined by "|", rows by
// "\n", no trailing line end). Fails the test on an error.
std::string pgQuery(const std::string& sql, const std::string& db = pgDatabase());

// The sample database scripts of sqlscript/, in the order setup runs them
// (sql_tbl, sql_proc, then the data), without the CSV bridge declaration.
std::vector<std::string> pgSampleScripts();

// A fresh database owned by pgUser() (encoding UTF8), dropped at
// destruction. With loadSamples the sample scripts are run in it as pgUser(),
// as setup runs them.
class PgTempDatabase {
 public:
  explicit PgTempDatabase(bool loadSamples = true);
  // The same under a name of the caller's (a plain identifier, e.g. a short
  // one for a tool that limits its length); a leftover of that name from an
  // earlier run is dropped first.
  PgTempDatabase(bool loadSamples, const std::string& name);
  ~PgTempDatabase();
  PgTempDatabase(const PgTempDatabase&) = delete;
  PgTempDatabase& operator=(const PgTempDatabase&) = delete;
  const std::string& name() const { return name_; }
  bool ok() const { return ok_; }

 private:
  void create(bool loadSamples);
  std::string name_;
  bool ok_ = false;
};

}  // namespace zt

#endif
