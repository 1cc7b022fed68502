// A private PostgreSQL cluster for one test program, started by
// scripts/pgcluster.sh INSIDE the test's network namespace.
//
// The shared test cluster runs in the host's namespace: its backends reach
// the host's 127.0.0.1, not the 127.0.0.1 of a test isolated with
// run_isolated.sh, where zelGetCsvFile listens. A cluster started from the
// test itself inherits the test's namespace, so the module that its
// backends load reaches this test's receiver, and tests stay isolated.
#ifndef ZEL_TESTS_RPCCOM_PRIVATE_CLUSTER_H
#define ZEL_TESTS_RPCCOM_PRIVATE_CLUSTER_H

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pgt {

class PrivateCluster {
 public:
  // Creates and starts the cluster (role and database of the system),
  // installs zelRpcCom.so from the built programs into a folder the server
  // can read, and runs sqlscript/sql_rpc.txt behind the module line as
  // setup does (sql_rpc2.txt). Empty error text on success.
  std::string start();
  // Runs the scripts of the sample database as the system's role, in
  // setup's order after sql_rpc2.txt. "" on success.
  std::string loadSampleDatabase();
  void stop();
  ~PrivateCluster() { stop(); }

  // psql on a file, as the superuser or as the system's login role; the
  // first error stops it. Returns psql's standard error, "" on success.
  std::string runScript(const std::string& path, bool asSuperuser);
  std::string runSql(const std::string& sql, bool asSuperuser);

  // libpq keyword/value parameters of a login as the system's role.
  std::map<std::string, std::string> loginParams() const;
  const std::string& dir() const { return dir_; }

 private:
  std::map<std::string, std::string> env() const;
  std::string dir_;
  bool started_ = false;
};

// One database session of the system's role.
class Session {
 public:
  explicit Session(const PrivateCluster& cluster);
  ~Session() { finish(); }
  bool ok() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }
  std::string error() const { return conn_ ? PQerrorMessage(conn_) : "no connection"; }
  // send_csv_data(command, data): its result, or INT32_MIN when the
  // statement failed (error() tells why). A null pointer passes SQL NULL.
  int sendCsv(const char* command, const char* data);
  // Runs a statement; "" on success, else the error text.
  std::string exec(const std::string& sql);
  // Runs a statement and returns the first column of the first row.
  std::string value(const std::string& sql, const std::vector<std::string>& params = {});
  // The first row of a statement's result (a CALL gives its INOUT
  // parameters), or one "ERROR: ..." text.
  std::vector<std::string> row(const std::string& sql, const std::vector<std::string>& params = {});
  void finish();

 private:
  PGconn* conn_ = nullptr;
};

}  // namespace pgt

#endif
