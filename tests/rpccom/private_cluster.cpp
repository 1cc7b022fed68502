/*
 * Runs a throwaway PostgreSQL server through a shell script and psql, and wraps libpq connections
 * to it. Everything the server needs lives in one temporary folder, which start() creates and
 * stop() deletes, so scripts, statements and sessions only work between the two. Failures travel
 * as error text, with an empty string meaning success. A Session takes its login from
 * loginParams() and reaches the server through the socket in that folder.
 */
#include "private_cluster.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>

#include "test_run.h"
#include "test_support.h"

namespace pgt {

namespace {

constexpr char kPort[] = "5432";  // names the socket file in the private folder
constexpr char kDb[] = "zel";
constexpr char kUser[] = "zel";
constexpr char kPassword[] = "zelpass";
constexpr char kSuperuser[] = "postgres";

std::string script() { return zt::sourceDir() + "/scripts/pgcluster.sh"; }

}  // namespace

// Shared by the script and by psql. PGHOST holds a folder path, which makes libpq use the Unix
// socket there instead of TCP.
std::map<std::string, std::string> PrivateCluster::env() const {
  return {{"ZEL_PG_DIR", dir_},
          {"ZEL_PG_PORT", kPort},
          {"ZEL_PG_DB", kDb},
          {"ZEL_PG_USER", kUser},
          {"ZEL_PG_PASSWORD", kPassword},
          {"ZEL_PG_SUPERUSER", kSuperuser},
          {"ZEL_PG_FSYNC", "off"},
          {"PGHOST", dir_ + "/socket"},
          {"PGPORT", kPort},
          {"PGPASSFILE", dir_ + "/passfile"}};
}

std::string PrivateCluster::start() {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char tmpl[] = "/tmp/zelpg.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return "mkdtemp failed";
  // Set before any later step can fail, so stop() still removes the folder after an early return.
  // mkdtemp creates it with mode 0700; the chmod lets other accounts enter.
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0755);
  zt::RunResult r = zt::runProgram(script(), {"start"}, "", env(), "", zt::scaled(120000));
  if (r.exitCode != 0) return "pgcluster.sh start: " + r.err;
  // Set only after a successful start, so stop() skips the script for a server that did not come
  // up.
  started_ = true;

  // Like setup: the module goes into a folder of the server's, here one the
  // server's account can read whatever folder the build lies in.
  std::error_code ec;
  // An error here is overwritten by the copy, but without the folder the copy fails too, so the
  // one check below covers both.
  std::filesystem::create_directory(dir_ + "/lib", ec);
  std::filesystem::copy_file(zt::binDir() + "/zelRpcCom.so", dir_ + "/lib/zelRpcCom.so",
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return "module copy: " + ec.message();
  ::chmod((dir_ + "/lib").c_str(), 0755);
  ::chmod((dir_ + "/lib/zelRpcCom.so").c_str(), 0644);

  // Wildcards match any host, port and database. libpq ignores a password file that group or
  // others can access, hence mode 0600.
  std::string pass = std::string("*:*:*:") + kUser + ":" + kPassword + "\n";
  if (!zt::writeFile(dir_ + "/passfile", pass)) return "passfile";
  ::chmod((dir_ + "/passfile").c_str(), 0600);

  // sql_rpc2.txt as setup writes it: the module line, then sql_rpc.txt.
  std::string rpc2 = "CREATE OR REPLACE FUNCTION zel_rpccom_send_csv_data(varchar, varchar) RETURNS integer AS '" +
                     dir_ + "/lib/zelRpcCom.so', 'zel_send_csv_data' LANGUAGE C VOLATILE;\n" +
                     zt::readFile(zt::sourceDir() + "/sqlscript/sql_rpc.txt");
  if (!zt::writeFile(dir_ + "/sql_rpc2.txt", rpc2)) return "sql_rpc2.txt";
  // Creating a LANGUAGE C function needs superuser rights.
  std::string err = runScript(dir_ + "/sql_rpc2.txt", true);
  return err.empty() ? "" : "sql_rpc2.txt: " + err;
}

std::string PrivateCluster::loadSampleDatabase() {
  for (const char* name : {"sql_tbl.txt", "sql_proc.txt", "sql_data_city.txt", "sql_data_zip.txt", "sql_data_group.txt",
                           "sql_data_member.txt", "sql_data_user.txt"}) {
    std::string err = runScript(zt::sourceDir() + "/sqlscript/" + name, false);
    if (!err.empty()) return std::string(name) + ": " + err;
  }
  return "";
}

// A second call, such as the destructor's after an explicit stop(), finds dir_ empty and returns.
// The server is stopped before its folder is deleted.
void PrivateCluster::stop() {
  if (dir_.empty()) return;
  if (started_) zt::runProgram(script(), {"stop"}, "", env(), "", zt::scaled(60000));
  started_ = false;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  dir_.clear();
}

std::string PrivateCluster::runScript(const std::string& path, bool asSuperuser) {
  // -X keeps a personal psqlrc out. Without ON_ERROR_STOP psql would carry on after a failed
  // statement and still exit with 0.
  std::vector<std::string> args{"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", kDb, "-f", path};
  zt::RunResult r;
  if (asSuperuser) {
    args.insert(args.begin(), "psql");
    r = zt::runProgram(script(), args, "", env(), "", zt::scaled(60000));
  } else {
    args.insert(args.end(), {"-U", kUser});
    r = zt::runProgram("/usr/lib/postgresql/15/bin/psql", args, "", env(), "", zt::scaled(60000));
  }
  if (r.exitCode == 0) return "";
  // A silent failure still gets a text, since an empty one would read as success.
  return r.err.empty() ? "psql failed" : r.err;
}

std::string PrivateCluster::runSql(const std::string& sql, bool asSuperuser) {
  // Each call overwrites the same file.
  std::string path = dir_ + "/statement.sql";
  if (!zt::writeFile(path, sql)) return "statement file";
  ::chmod(path.c_str(), 0644);
  return runScript(path, asSuperuser);
}

std::map<std::string, std::string> PrivateCluster::loginParams() const {
  return {{"host", dir_ + "/socket"}, {"port", kPort}, {"dbname", kDb}, {"user", kUser}, {"password", kPassword}};
}

Session::Session(const PrivateCluster& cluster) {
  auto params = cluster.loginParams();
  // These pointers refer to strings inside params, which must outlive the connect call. libpq
  // finds the end of both arrays by the null entry.
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
}

void Session::finish() {
  if (conn_ != nullptr) PQfinish(conn_);
  // Makes a later finish(), including the destructor's, do nothing.
  conn_ = nullptr;
}

int Session::sendCsv(const char* command, const char* data) {
  const char* params[2] = {command, data};
  PGresult* r = PQexecParams(conn_, "SELECT send_csv_data($1, $2)", 2, nullptr, params, nullptr, nullptr, 0);
  // Also stays the result when the function returns SQL NULL.
  int out = INT_MIN;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0)) {
    out = std::atoi(PQgetvalue(r, 0, 0));
  }
  PQclear(r);
  return out;
}

std::string Session::exec(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  ExecStatusType st = PQresultStatus(r);
  // The message belongs to the result, so it is copied before PQclear frees it.
  std::string err = (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) ? "" : PQresultErrorMessage(r);
  PQclear(r);
  return err;
}

std::vector<std::string> Session::row(const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> p;
  for (const auto& s : params) p.push_back(s.c_str());
  PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
  std::vector<std::string> out;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) >= 1) {
    // PQgetvalue gives an empty string for NULL, so the two look alike to the caller.
    for (int i = 0; i < PQnfields(r); ++i) out.push_back(PQgetvalue(r, 0, i));
  } else {
    out.push_back("ERROR: " + std::string(PQresultErrorMessage(r)));
  }
  PQclear(r);
  return out;
}

std::string Session::value(const std::string& sql, const std::vector<std::string>& params) {
  std::vector<std::string> r = row(sql, params);
  // A failed statement comes back as its "ERROR: " text, not as an empty string.
  return r.empty() ? "" : r[0];
}

}  // namespace pgt
