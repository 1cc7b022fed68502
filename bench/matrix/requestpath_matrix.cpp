// The request path beside a connection pooler, in one run.
//
// For W = 1 and 10 workers, the procedures echo (zelrp_echo, which answers
// its request) and procGetMemberList, and C = 1, 10 and 100 clients, it
// measures in alternating rounds:
//   zel       C client threads, each sending "CGI_REQ_" with a unique token
//             to zelEscort (W workers) and checking its own reply: as a
//             one-shot client (a connection per request) and as a kept
//             client (one kept connection per thread, escort_link.h);
//   direct    pgbench -M prepared on W connections to PostgreSQL;
//   pgbouncer pgbench -M extended with C clients through PgBouncer
//             (transaction pool of W);
// and prints requests per second, zel's p50/p99, the ratio to PgBouncer and
// the lost, misrouted and NG replies. Figures are ratios within this run.
//
// Needs the private cluster (PGHOST, PGPORT, ZEL_PG_*), a Release build
// (ZEL_BIN_DIR, ZEL_BUILD_DIR, ZEL_SOURCE_DIR), pgbench and pgbouncer, and
// the fixed ports free: run it in a network namespace of its own, e.g.
//   tests/run_isolated.sh build-rel/bin/bench_requestpath_matrix [seconds] [rounds]
// For a profile of one cell: ZEL_MATRIX_W, ZEL_MATRIX_C and ZEL_MATRIX_PROC
// pick the cells (a number or a procedure name), ZEL_MATRIX_ZEL_ONLY=1 leaves
// out pgbench and PgBouncer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "escort_link.h"
#include "plat_time.h"
#include "requestpath_support.h"
#include "test_listen.h"
#include "test_pg.h"
#include "test_run.h"
#include "test_support.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_message.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Procedure {
  const char* name;
  const char* zelProc;      // job request: zelProc + "," + argument
  bool echoesToken;         // the reply carries the request's own token
  const char* pgbenchCall;  // the same call for pgbench
};

// procGetMemberList answers a logged-on session only: "<token>,<user id>".
#define ZEL_BENCH_TOKEN "0123456789abcdef0123456789abcdef"
constexpr const char* kMemberRequest = ZEL_BENCH_TOKEN ",user1";

const Procedure kProcedures[] = {
    {"echo", "zelrp_echo", true, "\\set t random(1, 1000000000)\nCALL zelrp_echo(:t, NULL, NULL);\n"},
    {"procGetMemberList", "procGetMemberList", false,
     "CALL procGetMemberList('" ZEL_BENCH_TOKEN ",user1', NULL, NULL);\n"},
};

struct ZelResult {
  double rps = 0;
  double p50ms = 0, p99ms = 0;
  long ok = 0, lost = 0, misrouted = 0, ng = 0;
};

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Five-digit count, "OK", result digit, then the reply message.
std::string jobReplyFor(const std::string& message) {
  char count[8];
  std::snprintf(count, sizeof count, "%05zu", message.size() + 3);
  return std::string(count) + "OK0" + message;
}

// One request the way a lean C client sends it: connect, header and text in
// one send, blocking reads (bounded by a receive timeout) to the close. No
// poll per read, so the client's own cost stays near what pgbench spends.
std::string leanRequest(const std::string& payload, int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(zel::kPortEscort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  std::string reply;
  char buf[zel::kMessageBufSize];
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    zel::formatHeader(buf, zel::kCmdCgiRequest, static_cast<long>(payload.size()), 0);
    std::memcpy(buf + zel::kHeaderSize, payload.data(), payload.size());
    if (::send(fd, buf, zel::kHeaderSize + payload.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(zel::kHeaderSize + payload.size())) {
      for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;  // a tracer's stop; a receive timeout makes it EINTR
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
      }
    }
  }
  ::close(fd);
  return reply;
}

// The same request on the thread's kept connection, which connects again
// when the escort ended it.
std::string keptRequest(zel::cgicom::EscortLink& link, const std::string& payload, int timeoutMs) {
  char buf[zel::kMessageBufSize];
  if (payload.size() > sizeof buf - zel::kHeaderSize) return "";
  std::memcpy(buf + zel::kHeaderSize, payload.data(), payload.size());
  const int64_t deadline = plat::monotonicMs() + timeoutMs;
  zel::MessageHeader h;
  if (link.request(zel::kCmdCgiRequest, buf, payload.size(), {10, 100}, deadline, h) !=
      zel::cgicom::EscortLink::Step::kHeaderIn) {
    return "";
  }
  std::string reply(h.command, zel::kHeaderFieldSize);
  reply.resize(zel::kHeaderSize);
  const size_t n = static_cast<size_t>(zel::headerNumber(h.length));
  if (n > sizeof buf || !link.receivePayload(buf, n, deadline)) return "";
  return reply.append(buf, n);
}

enum class ClientKind { kOneShot, kKept };
const char* kindName(ClientKind k) { return k == ClientKind::kKept ? "kept" : "one-shot"; }

ZelResult runZel(const Procedure& p, ClientKind kind, int clients, double seconds, const std::string& memberReference) {
  std::mutex mu;
  std::vector<double> latencies;
  ZelResult r;
  std::atomic<long> ok{0}, lost{0}, misrouted{0}, ng{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      zel::cgicom::EscortLink link(true);
      for (long n = 0; Clock::now() < end; ++n) {
        std::string token = "t" + std::to_string(c) + "-" + std::to_string(n);
        std::string argument = p.echoesToken ? token : std::string(kMemberRequest);
        auto t0 = Clock::now();
        const std::string request = std::string(p.zelProc) + "," + argument;
        std::string reply = kind == ClientKind::kKept ? keptRequest(link, request, 30000) : leanRequest(request, 30000);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (reply.size() < zel::kHeaderSize) {
          ++lost;
          continue;
        }
        std::string body = reply.substr(zel::kHeaderSize);
        if (reply.compare(0, 8, "OK______") != 0 || body.size() < 8 || body.compare(5, 3, "OK0") != 0) {
          ++ng;
          continue;
        }
        const std::string expected = p.echoesToken ? jobReplyFor(token) : memberReference;
        if (body != expected) {
          ++misrouted;
          continue;
        }
        ++ok;
      }
      std::lock_guard<std::mutex> lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double q) {
    return latencies.empty() ? 0.0
                             : latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
  };
  r.ok = ok;
  r.lost = lost;
  r.misrouted = misrouted;
  r.ng = ng;
  r.rps = static_cast<double>(latencies.size()) / seconds;
  r.p50ms = pct(0.50);
  r.p99ms = pct(0.99);
  return r;
}

// pgbench's tps and average latency (ms), from its summary.
struct PgbenchResult {
  double tps = 0, latencyMs = 0;
  bool ok = false;
};

PgbenchResult runPgbench(const std::string& script, const std::vector<std::string>& target, const char* mode,
                         int clients, double seconds) {
  std::vector<std::string> args = {"-n",
                                   "-M",
                                   mode,
                                   "-c",
                                   std::to_string(clients),
                                   "-j",
                                   std::to_string(std::min(clients, 2)),
                                   "-T",
                                   std::to_string(static_cast<int>(seconds)),
                                   "-f",
                                   script};
  args.insert(args.end(), target.begin(), target.end());
  zt::RunResult run =
      zt::runProgram("/usr/bin/pgbench", args, "", {{"PGPASSWORD", envOr("ZEL_PG_PASSWORD", "zelpass")}}, "",
                     static_cast<int>(seconds * 1000) + 60000);
  PgbenchResult r;
  r.ok = run.exitCode == 0;
  size_t at = run.out.find("tps = ");
  if (at != std::string::npos) r.tps = std::atof(run.out.c_str() + at + 6);
  at = run.out.find("latency average = ");
  if (at != std::string::npos) r.latencyMs = std::atof(run.out.c_str() + at + 18);
  if (!r.ok) std::fprintf(stderr, "pgbench: %s\n", run.err.c_str());
  return r;
}

// PgBouncer with a transaction pool of `pool`, on a Unix socket in a folder
// of its own; run as the database's OS account (it refuses root).
class Bouncer {
 public:
  Bouncer(const std::string& database, int pool) {
    char tmpl[] = "/tmp/zelpgb.XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream ini(dir_ + "/pgbouncer.ini");
    ini << "[databases]\nb = host=" << envOr("PGHOST", "/tmp") << " port=" << envOr("PGPORT", "5432")
        << " dbname=" << database << " user=" << envOr("ZEL_PG_USER", "zel")
        << " password=" << envOr("ZEL_PG_PASSWORD", "zelpass")
        << "\n[pgbouncer]\nlisten_addr =\nlisten_port = " << kPort << "\nunix_socket_dir = " << dir_
        << "\nauth_type = any\npool_mode = transaction\n"
        << "default_pool_size = " << pool
        << "\nmax_client_conn = 500\nlog_connections = 0\nlog_disconnections = 0\nlogfile = " << dir_
        << "/pgbouncer.log\npidfile = " << dir_ << "/pgbouncer.pid\n";
    ini.close();
    std::vector<std::string> args{"/usr/sbin/pgbouncer", dir_ + "/pgbouncer.ini"};
    std::string program = args[0];
    if (getuid() == 0) {
      (void)!std::system(("chown -R postgres " + dir_).c_str());
      args.insert(args.begin(), {"-u", "postgres", "--"});
      program = "/usr/sbin/runuser";
    } else {
      args.erase(args.begin());
    }
    child_ = std::make_unique<zt::Child>(program, args);
    std::string sock = dir_ + "/.s.PGSQL." + std::to_string(kPort);
    for (int i = 0; i < 500 && access(sock.c_str(), F_OK) != 0; ++i) usleep(10000);
  }
  ~Bouncer() {
    // runuser does not pass a kill on: end PgBouncer itself, by its pid file.
    std::ifstream pidFile(dir_ + "/pgbouncer.pid");
    long pid = 0;
    if (pidFile >> pid && pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    child_.reset();
    (void)!std::system(("rm -rf " + dir_).c_str());
  }
  std::vector<std::string> target() const { return {"-h", dir_, "-p", std::to_string(kPort), "-U", "zel", "b"}; }

 private:
  static constexpr int kPort = 6543;
  std::string dir_;
  std::unique_ptr<zt::Child> child_;
};

// The programs of `binDir` (ZEL_BIN_DIR for the time of the start).
struct BinDir {
  explicit BinDir(const std::string& dir) : saved_(envOr("ZEL_BIN_DIR", "")) {
    if (!dir.empty()) setenv("ZEL_BIN_DIR", dir.c_str(), 1);
  }
  ~BinDir() { setenv("ZEL_BIN_DIR", saved_.c_str(), 1); }
  std::string saved_;
};

struct Zel {
  BinDir bin;
  zt::TempHome home;
  std::unique_ptr<zt::LogReceiverProcess> logReceiver;
  std::unique_ptr<zt::Child> server, escort;
  bool ok = false;
  Zel(const std::string& database, int workers, const std::string& binDir) : bin(binDir) {
    char conn[8];
    std::snprintf(conn, sizeof conn, "%02d", workers);
    rp::writeConInf(home, database, envOr("ZEL_PG_USER", "zel"), envOr("ZEL_PG_PASSWORD", "zelpass"), conn);
    logReceiver = std::make_unique<zt::LogReceiverProcess>("zelLogReceive", zel::kPortSystemLog);
    if (!logReceiver->ready()) return;
    server = rp::startStandInServer();
    escort = std::make_unique<zt::Child>(home.path("svrbin/zelEscort"), std::vector<std::string>{"ESCORT"});
    if (!zt::waitForListener(zel::kPortEscort, 10000)) return;
    // Every worker logged on before the first round.
    ok = rp::waitForLog(home, "zelJobSession", zel::kLogStartText, workers, 20000);
    ok = ok && rp::cgiRequest("zelrp_echo,warm").size() > zel::kHeaderSize;
  }
  ~Zel() {
    if (escort && escort->running()) {
      rp::sendFinish();
      escort->wait(5000);
    }
  }
};

}  // namespace

// An unset filter takes every value.
bool picked(const char* filter, const std::string& value) {
  const char* f = std::getenv(filter);
  return f == nullptr || *f == '\0' || value == f;
}

int main(int argc, char** argv) {
  const bool zelOnly = envOr("ZEL_MATRIX_ZEL_ONLY", "0") == "1";
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  zt::PgTempDatabase db(true, "zelbench");
  if (!db.ok() || !zt::pgRunSqlFile(zt::sourceDir() + "/tests/requestpath/requestpath_procs.sql", db.name()) ||
      !zt::pgRunSql("GRANT ALL ON ALL ROUTINES IN SCHEMA public TO " + envOr("ZEL_PG_USER", "zel"), db.name()) ||
      !zt::pgRunSql("INSERT INTO zel_session (token_hash, user_id) VALUES (zel_token_hash('" ZEL_BENCH_TOKEN
                    "'), 'user1')",
                    db.name())) {
    std::fprintf(stderr, "database not ready\n");
    return 1;
  }
  std::vector<std::string> direct = {"-h", envOr("PGHOST", "/tmp"),     "-p",     envOr("PGPORT", "5432"),
                                     "-U", envOr("ZEL_PG_USER", "zel"), db.name()};
  char scriptDir[] = "/tmp/zelmatrix.XXXXXX";
  mkdtemp(scriptDir);
  const std::string baseBin = envOr("ZEL_MATRIX_BASE_BIN", "");
  std::printf("%-18s %2s %3s %-6s %-8s | %9s %7s %7s | %9s | %9s %7s | %6s | %4s %4s %4s\n", "procedure", "W", "C",
              "escort", "client", "zel rps", "p50 ms", "p99 ms", "direct W", "pgbouncer", "avg ms", "ratio", "lost",
              "misr", "NG");
  long totalLost = 0, totalMisrouted = 0, totalNg = 0;
  struct Escort {
    const char* name;
    std::string binDir;
    std::vector<ClientKind> kinds;
  };
  std::vector<Escort> escorts{{"branch", "", {}}};
  for (ClientKind k : {ClientKind::kOneShot, ClientKind::kKept}) {
    if (picked("ZEL_MATRIX_CLIENT", kindName(k))) escorts[0].kinds.push_back(k);
  }
  if (!baseBin.empty() && picked("ZEL_MATRIX_CLIENT", kindName(ClientKind::kOneShot))) {
    escorts.push_back({"main", baseBin, {ClientKind::kOneShot}});
  }
  for (int workers : {1, 10}) {
    if (!picked("ZEL_MATRIX_W", std::to_string(workers))) continue;
    Bouncer bouncer(db.name(), workers);
    for (int round = 0; round < rounds; ++round) {
      // pgbench once per cell and round, beside every escort's rows.
      std::map<std::string, std::pair<PgbenchResult, PgbenchResult>> pg;
      // Alternating: the other escort first in every second round.
      for (size_t e = 0; e < escorts.size(); ++e) {
        const Escort& escort = escorts[(e + static_cast<size_t>(round)) % escorts.size()];
        Zel zel(db.name(), workers, escort.binDir);
        if (!zel.ok) {
          std::fprintf(stderr, "zel (%s) with %d workers did not start\n", escort.name, workers);
          return 1;
        }
        for (const Procedure& p : kProcedures) {
          if (!picked("ZEL_MATRIX_PROC", p.name)) continue;
          std::string script = std::string(scriptDir) + "/" + p.name + ".sql";
          std::ofstream(script) << p.pgbenchCall;
          std::string reference;
          if (!p.echoesToken)
            reference = rp::cgiRequest(std::string(p.zelProc) + "," + kMemberRequest).substr(zel::kHeaderSize);
          for (int clients : {1, 10, 100}) {
            if (!picked("ZEL_MATRIX_C", std::to_string(clients))) continue;
            auto& [d, b] = pg[std::string(p.name) + "/" + std::to_string(clients)];
            if (!zelOnly && e == 0) {
              d = runPgbench(script, direct, "prepared", workers, seconds);
              b = runPgbench(script, bouncer.target(), "extended", clients, seconds);
            }
            for (ClientKind kind : escort.kinds) {
              ZelResult z = runZel(p, kind, clients, seconds, reference);
              totalLost += z.lost;
              totalMisrouted += z.misrouted;
              totalNg += z.ng;
              std::printf(
                  "%-18s %2d %3d %-6s %-8s | %9.0f %7.2f %7.2f | %9.0f | %9.0f %7.2f | %6.3f | %4ld %4ld %4ld\n",
                  p.name, workers, clients, escort.name, kindName(kind), z.rps, z.p50ms, z.p99ms, d.tps, b.tps,
                  b.latencyMs, b.tps > 0 ? z.rps / b.tps : 0.0, z.lost, z.misrouted, z.ng);
              std::fflush(stdout);
            }
          }
        }
      }
    }
  }
  (void)!std::system((std::string("rm -rf ") + scriptDir).c_str());
  std::printf("lost %ld, misrouted %ld, NG %ld\n", totalLost, totalMisrouted, totalNg);
  return totalLost + totalMisrouted + totalNg == 0 ? 0 : 2;
}
