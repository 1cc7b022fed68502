// bench-libs: requestpath_support pq zelescortlink
//
// Requests per second through the whole request path (client -> zelEscort
// -> zelExecJob -> zelJobSession -> PostgreSQL and back) against a bare CALL
// of the same stored procedure through libpq, in the same run. The ratio is
// the price of the chain: queue, dispatcher wake-up, pipe exchange and the
// two TCP legs.
//
// Needs what the request-path tests need: the built programs (ZEL_BIN_DIR,
// ZEL_BUILD_DIR, ZEL_SOURCE_DIR), the private PostgreSQL cluster (PGHOST,
// PGPORT, ZEL_PG_DB/USER/PASSWORD) and free ports 10010 and 10012, e.g.
//   tests/run_isolated.sh build/bin/bench_requestpath_bench
#include <benchmark/benchmark.h>
#include <postgresql/libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "escort_link.h"
#include "plat_time.h"
#include "requestpath_support.h"
#include "test_listen.h"
#include "test_support.h"
#include "zel_limits.h"

namespace {

constexpr char kRequest[] = "zelrp_abc,";
constexpr char kReply[] = "00006OK0abc";

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

PGconn* connectDb() {
  std::string db = envOr("ZEL_PG_DB", "zel"), user = envOr("ZEL_PG_USER", "zel"),
              password = envOr("ZEL_PG_PASSWORD", "zelpass");
  const char* keys[] = {"dbname", "user", "password", nullptr};
  const char* values[] = {db.c_str(), user.c_str(), password.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

// The running system, started once for all benchmarks of the run.
struct System {
  zt::TempHome home;
  std::unique_ptr<zt::LogReceiverProcess> logReceiver;
  std::unique_ptr<zt::Child> server, escort;
  bool ok = false;

  System() {
    PGconn* conn = connectDb();
    if (conn == nullptr) return;
    PGresult* r = PQexec(conn, zt::readFile(zt::sourceDir() + "/tests/requestpath/requestpath_procs.sql").c_str());
    bool created = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(conn);
    if (!created) return;
    rp::writeConInf(home, envOr("ZEL_PG_DB", "zel"), envOr("ZEL_PG_USER", "zel"), envOr("ZEL_PG_PASSWORD", "zelpass"),
                    "04");
    logReceiver = std::make_unique<zt::LogReceiverProcess>("zelLogReceive", zel::kPortSystemLog);
    if (!logReceiver->ready()) return;
    server = rp::startStandInServer();
    escort = std::make_unique<zt::Child>(home.path("svrbin/zelEscort"), std::vector<std::string>{"ESCORT"});
    if (!zt::waitForListener(zel::kPortEscort, 10000)) return;
    ok = rp::cgiRequest(kRequest).substr(zel::kHeaderSize) == kReply;
  }
  ~System() {
    if (escort && escort->running()) {
      rp::sendFinish();
      escort->wait(5000);
    }
  }
};

System& runningSystem() {
  static System s;
  return s;
}

void BM_BareCall(benchmark::State& state) {
  (void)runningSystem();  // its start creates the procedures
  PGconn* conn = connectDb();
  if (conn == nullptr) {
    state.SkipWithError("no database");
    return;
  }
  const char* params[] = {""};
  for (auto _ : state) {
    PGresult* r = PQexecParams(conn, "CALL zelrp_abc($1, NULL, NULL)", 1, nullptr, params, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) state.SkipWithError(PQresultErrorMessage(r));
    PQclear(r);
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCall)->UseRealTime();

void BM_RequestPath(benchmark::State& state) {
  if (!runningSystem().ok) {
    state.SkipWithError("system did not start");
    return;
  }
  for (auto _ : state) {
    std::string reply = rp::cgiRequest(kRequest);
    if (reply.size() < zel::kHeaderSize || reply.substr(zel::kHeaderSize) != kReply) {
      state.SkipWithError("wrong reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// One client at a time, then four at once against four workers.
BENCHMARK(BM_RequestPath)->UseRealTime();
BENCHMARK(BM_RequestPath)->UseRealTime()->Threads(4);

// The same on one kept connection per client thread (escort_link.h).
void BM_RequestPathKept(benchmark::State& state) {
  if (!runningSystem().ok) {
    state.SkipWithError("system did not start");
    return;
  }
  zel::cgicom::EscortLink link(true);
  char message[zel::kHeaderSize + sizeof kRequest];
  std::memcpy(message + zel::kHeaderSize, kRequest, sizeof kRequest - 1);
  char reply[64];
  for (auto _ : state) {
    const int64_t deadline = plat::monotonicMs() + 10000;
    zel::MessageHeader h;
    if (link.request(zel::kCmdCgiRequest, message, sizeof kRequest - 1, {10, 100}, deadline, h) !=
            zel::cgicom::EscortLink::Step::kHeaderIn ||
        static_cast<size_t>(zel::headerNumber(h.length)) != sizeof kReply - 1 ||
        !link.receivePayload(reply, sizeof kReply - 1, deadline) ||
        std::memcmp(reply, kReply, sizeof kReply - 1) != 0) {
      state.SkipWithError("wrong reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestPathKept)->UseRealTime();
BENCHMARK(BM_RequestPathKept)->UseRealTime()->Threads(4);

}  // namespace
