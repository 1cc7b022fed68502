// PostgreSQL restarted under a steady load of 10 clients, on a cluster of
// this test's own (restarting the shared test cluster would break the tests
// that run beside this one). Requests during the outage get "NG" at once,
// none hangs, and within 10 s of the database's return every request
// succeeds again, without restarting the service.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "faults_support.h"
#include "test_run.h"

namespace {

constexpr char kPort[] = "5432";  // names the socket file in the private folder
constexpr int kClients = 10;
constexpr double kBackWithinSeconds = 10.0;

class PrivateCluster {
 public:
  PrivateCluster() {
    char tmpl[] = "/tmp/zelfault.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    ok_ = run("start").empty();
  }
  ~PrivateCluster() {
    if (dir_.empty()) return;
    run("stop");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  // pgcluster.sh <command>; "" on success, else its standard error.
  std::string run(const std::string& command, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{command};
    args.insert(args.end(), more.begin(), more.end());
    zt::RunResult r =
        zt::runProgram(zt::sourceDir() + "/scripts/pgcluster.sh", args, "", env(), "", zt::scaled(120000));
    return r.exitCode == 0 ? "" : command + ": " + r.err;
  }
  std::map<std::string, std::string> env() const {
    return {{"ZEL_PG_DIR", dir_},
            {"ZEL_PG_PORT", kPort},
            {"ZEL_PG_FSYNC", "off"},
            {"PGHOST", dir_ + "/socket"},
            {"PGPORT", kPort}};
  }

 private:
  std::string dir_;
  bool ok_ = false;
};

TEST(DatabaseRestart, RequestsFailAtOnceDuringTheOutageAndSucceedWithinTenSecondsOfItsEnd) {
  PrivateCluster cluster;
  ASSERT_TRUE(cluster.ok());
  ASSERT_EQ(cluster.run("psql", {"-d", "zel", "-v", "ON_ERROR_STOP=1", "-q", "-f",
                                 zt::sourceDir() + "/tests/requestpath/requestpath_procs.sql"}),
            "");
  zt::TempHome home;
  rp::writeConInf(home, "zel", "zel", "zelpass", "02");
  faults::RunningSystem system(home, cluster.env());
  ASSERT_TRUE(system.ready());
  ASSERT_TRUE(zt::waitUntil([] { return faults::timedCall("zelrp_abc,").reply == "00006OK0abc"; }, 20000));
  const int dispatcher = system.dispatcherPid();

  std::mutex mu;
  std::vector<faults::Timed> results;
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      while (!stop) {
        faults::Timed t = faults::timedCall("zelrp_abc,", 60000);
        std::lock_guard<std::mutex> lock(mu);
        results.push_back(t);
      }
    });
  }
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return results.size();
  };
  ASSERT_TRUE(zt::waitUntil([&] { return count() >= 50; }, 20000));  // steady load

  std::string restarted = cluster.run("restart");
  const faults::Clock::time_point back = faults::Clock::now();
  // Load on until well past the promise, then a few seconds more.
  zt::waitUntil([] { return false; }, static_cast<int>(kBackWithinSeconds * 1000) + 3000);
  stop = true;
  for (auto& c : clients) c.join();
  ASSERT_EQ(restarted, "");

  int failed = 0, lateFailures = 0, afterPromise = 0;
  double slowest = 0;
  for (const faults::Timed& t : results) {
    slowest = std::max(slowest, t.seconds());
    ASSERT_FALSE(t.reply.empty()) << "every request got an answer";
    bool ok = t.reply == "00006OK0abc";
    if (!ok) {
      ++failed;
      EXPECT_EQ(t.reply.substr(5, 2), "NG") << t.reply;
      EXPECT_LT(t.seconds(), 3.0) << "an outage is answered at once: " << t.reply;
    }
    if (std::chrono::duration<double>(t.sent - back).count() > kBackWithinSeconds) {
      ++afterPromise;
      if (!ok) ++lateFailures;
    }
  }
  EXPECT_LT(slowest, 5.0) << "none hangs";
  EXPECT_GT(afterPromise, 0);
  EXPECT_EQ(lateFailures, 0) << "every request succeeds within 10 s of the database's return";
  std::cout << results.size() << " requests, " << failed << " answered NG during the outage\n";
  EXPECT_EQ(system.dispatcherPid(), dispatcher) << "the service was not restarted";
  EXPECT_TRUE(system.stop());
}

}  // namespace
