#include "test_pg.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "test_support.h"

namespace zt {

namespace {

std::string nonEmptyEnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && v[0] != '\0') ? v : fallback;
}

std::string psqlProgram() { return nonEmptyEnvOr("ZEL_PG_BIN", "/usr/lib/postgresql/15/bin") + "/psql"; }

std::vector<std::string> baseArgs(const std::string& user, const std::string& db) {
  // Without ON_ERROR_STOP, psql -f would carry on after a failed statement and exit with 0, and
  // the callers' exit checks would miss it. A host that starts with "/" names the folder of a Unix
  // socket.
  return {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pgHost(), "-p", pgPort(), "-U", user, "-d", db};
}

// "*:*:*:user:password" with ":" and "\" escaped as the file format wants.
std::string passFileLine() {
  auto esc = [](const std::string& s) {
    std::string o;
    for (char c : s) {
      // The password a:b\c is written as a\:b\\c; a bare colon would end the field early.
      if (c == ':' || c == '\\') o += '\\';
      o += c;
    }
    return o;
  };
  return "*:*:*:" + esc(pgUser()) + ":" + esc(pgPassword()) + "\n";
}

}  // namespace

std::string pgHost() { return nonEmptyEnvOr("PGHOST", "/tmp"); }
std::string pgPort() { return nonEmptyEnvOr("PGPORT", "55432"); }
std::string pgDatabase() { return nonEmptyEnvOr("ZEL_PG_DB", "zel"); }
std::string pgUser() { return nonEmptyEnvOr("ZEL_PG_USER", "zel"); }
std::string pgPassword() { return nonEmptyEnvOr("ZEL_PG_PASSWORD", "zelpass"); }
std::string pgSuperuser() { return nonEmptyEnvOr("ZEL_PG_SUPERUSER", "postgres"); }

RunResult psqlAsSuperuser(const std::string& db, const std::vector<std::string>& args) {
  std::vector<std::string> all = baseArgs(pgSuperuser(), db);
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(psqlProgram(), all, "", {{"PGPASSWORD", kUnsetEnv}, {"PGCLIENTENCODING", "UTF8"}});
}

RunResult psqlAsUser(const std::string& db, const std::vector<std::string>& args) {
  char path[] = "/tmp/zelpgpass.XXXXXX";  // mkstemp: mode 0600
  int fd = mkostemp(path, O_CLOEXEC);
  RunResult r;
  // On this path, and when the write falls short, the result keeps its initial exitCode of -1, so
  // callers see a failed run.
  if (fd < 0) return r;
  std::string line = passFileLine();
  bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  if (written) {
    std::vector<std::string> all = baseArgs(pgUser(), db);
    all.insert(all.end(), args.begin(), args.end());
    // PGPASSWORD is removed because libpq prefers it to the password file.
    r = runProgram(psqlProgram(), all, "",
                   {{"PGPASSFILE", path}, {"PGPASSWORD", kUnsetEnv}, {"PGCLIENTENCODING", "UTF8"}});
  }
  // Only now, after psql has ended, since psql opens the file itself when it connects.
  unlink(path);
  return r;
}

bool pgRunSqlFile(const std::string& file, const std::string& db) {
  RunResult r = psqlAsSuperuser(db, {"-f", file});
  if (r.exitCode != 0) ADD_FAILURE() << "psql -f " << file << ": " << r.err;
  return r.exitCode == 0;
}

bool pgRunSql(const std::string& sql, const std::string& db) {
  RunResult r = psqlAsSuperuser(db, {"-c", sql});
  if (r.exitCode != 0) ADD_FAILURE() << "psql -c " << sql << ": " << r.err;
  return r.exitCode == 0;
}

std::string pgQuery(const std::string& sql, const std::string& db) {
  RunResult r = psqlAsSuperuser(db, {"-At", "-c", sql});
  if (r.exitCode != 0) ADD_FAILURE() << "psql -c " << sql << ": " << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::vector<std::string> pgSampleScripts() {
  std::vector<std::string> files;
  for (const char* f : {"sql_tbl.txt", "sql_proc.txt", "sql_data_city.txt", "sql_data_zip.txt", "sql_data_group.txt",
                        "sql_data_member.txt", "sql_data_user.txt"}) {
    files.push_back(sourceDir() + "/sqlscript/" + f);
  }
  return files;
}

PgTempDatabase::PgTempDatabase(bool loadSamples) {
  // The process id keeps parallel test programs apart and the counter the databases of one
  // program: zt_4711_0, then zt_4711_1.
  static std::atomic<int> counter{0};
  name_ = "zt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  create(loadSamples);
}

PgTempDatabase::PgTempDatabase(bool loadSamples, const std::string& name) : name_(name) {
  // Sent from the postgres database, since a session cannot drop the database it is connected to;
  // FORCE ends other sessions still in it. The name is quoted but not escaped, so it must not
  // contain a double quote.
  psqlAsSuperuser("postgres", {"-c", "DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)"});
  create(loadSamples);
}

void PgTempDatabase::create(bool loadSamples) {
  // template0 accepts an encoding that differs from the cluster's default, which template1 may
  // refuse.
  RunResult r = psqlAsSuperuser("postgres", {"-c", "CREATE DATABASE \"" + name_ + "\" OWNER \"" + pgUser() +
                                                       "\" ENCODING 'UTF8' TEMPLATE template0"});
  if (r.exitCode != 0) {
    ADD_FAILURE() << "CREATE DATABASE " << name_ << ": " << r.err;
    return;
  }
  ok_ = true;
  if (!loadSamples) return;
  for (const auto& f : pgSampleScripts()) {
    r = psqlAsUser(name_, {"-f", f});
    if (r.exitCode != 0) {
      ADD_FAILURE() << "psql -f " << f << ": " << r.err;
      // The database exists but is incomplete: ok() turns false, the remaining scripts are
      // skipped, and the destructor still drops it.
      ok_ = false;
      return;
    }
  }
}

PgTempDatabase::~PgTempDatabase() {
  psqlAsSuperuser("postgres", {"-c", "DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)"});
}

}  // namespace zt
