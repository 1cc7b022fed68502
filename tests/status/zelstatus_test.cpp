// zelStatus against a fixture installation: copies of a system program under
// the names of the servers (so /proc shows them running from svrbin),
// listeners on the fixed ports, a stand-in for zelEscort's status answers,
// and the files under run/ and log/. Healthy, paused, degraded and stopped,
// each in the table, JSON and Prometheus forms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "prometheus_check.h"
#include "test_run.h"
#include "test_support.h"
#include "zel_logrecord.h"
#include "zel_workerstatus.h"

namespace fs = std::filesystem;

namespace {

// Returns a listening socket on the loopback address, which the caller closes, or -1 when bind or
// listen fails. The kernel completes connections into the backlog, so a client can connect though
// nobody calls accept.
int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Answers D_STATUS with `statusLine` and D_RECORD with `record`.
class StatusServer {
 public:
  StatusServer() : fd_(listenOn(10012)), thread_([this] { serve(); }) {}
  ~StatusServer() {
    // The flag goes first: shutdown makes the blocked accept fail, and the loop in serve() then
    // finds stop_ set and ends.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    // The socket is closed only after the join, since serve() may still call accept on it until
    // then.
    thread_.join();
    ::close(fd_);
  }
  void set(const std::string& status, const std::string& record) {
    std::lock_guard<std::mutex> lock(m_);
    status_ = status;
    record_ = record;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // A request is a 32-byte header and a body. Bytes 0 to 7 hold the command, bytes 8 to 15 the
      // body length in decimal digits. A shorter header gets no answer.
      std::string header = zt::readExactly(c, 32);
      if (header.size() == 32) {
        size_t len = std::stoul(header.substr(8, 8));
        // The body is read and dropped, because closing a socket with unread data can reset the
        // connection and cost the client its answer.
        zt::readExactly(c, len);
        std::string body;
        {
          std::lock_guard<std::mutex> lock(m_);
          body = header.compare(0, 8, "D_STATUS") == 0 ? status_ : record_;
        }
        // Room for 32 header characters and the terminating zero, which is not sent. The initial
        // status of 84 bytes gives OK______00000084 and 16 more zeros.
        char h[33];
        std::snprintf(h, sizeof h, "OK______%08zu0000000000000000", body.size());
        zt::sendBytes(c, std::string(h, 32) + body);
      }
      ::close(c);
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string status_ = "00000,00000,00000,00000,00000,00800,00000,00000,00180,00000,00000,00000,00000,00000\n";
  std::string record_;
  // Must stay the last member: members are built in this order, and serve() uses the others as
  // soon as the thread starts.
  std::thread thread_;
};

// Wall clock time since the epoch, which another process can compare with its own clock.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Builds a healthy installation in a new temporary folder for each test, which then changes one
// part of it and looks at the answers. The ports are fixed, so two of these tests cannot run at
// the same time on one host.
class ZelStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/zelstatus.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"svrbin", "run", "log", "conf"}) fs::create_directories(root_ + "/" + d);
    for (const char* p :
         {"zelServer", "zelLogReceive", "zelGetCsvFile", "zelEscort", "zelAplLog", "zelExecJob", "zelJobSession"}) {
      // A copy, not a link, so that /proc shows each process under its own path in svrbin.
      fs::copy_file("/bin/sleep", root_ + "/svrbin/" + p);
      fs::permissions(root_ + "/svrbin/" + p, fs::perms::owner_all);
    }
    for (const char* p : {"zelServer", "zelLogReceive", "zelGetCsvFile", "zelEscort", "zelAplLog", "zelExecJob"}) {
      start(p);
    }
    // pids_ keeps one pid for a name, so the second zelJobSession overwrites the first there.
    // workers_ holds both, in index order.
    workers_.push_back(start("zelJobSession"));
    workers_.push_back(start("zelJobSession"));
    // 10012 is not in the list because StatusServer listens on it.
    for (int port : {10010, 10011, 10013}) {
      listeners_.push_back(listenOn(port));
      ASSERT_GE(listeners_.back(), 0) << port;
    }
    escort_ = std::make_unique<StatusServer>();
    zt::writeFile(root_ + "/run/zelServer.pid", std::to_string(pid("zelServer")) + "\n");
    zt::writeFile(root_ + "/run/zelServer.state", "running\n");
    // Uses the pids recorded by start(), so it has to come after the processes are up.
    writeWorkers(zel::WorkerState::kIdle, zel::WorkerState::kBusy);
    // Two failures among ordinary lines; the table shows them as they are.
    zt::writeFile(root_ + "/log/zelLog.txt",
                  zt::sjis("2026年01月01日(木) 00時00分00秒:zelLogReceive  :####### START #######\n"
                           "2026年01月01日(木) 00時00分01秒:ClientIF       :msgReceive() NG1 session[3]\n"
                           "2026年01月01日(木) 00時00分02秒:zelServer      :####### START #######\n"
                           "2026年01月01日(木) 00時00分03秒:zelJobSession  :ocidb_callProc() NG[-1]\n"));
  }
  void TearDown() override {
    // Does nothing if the test has already dropped the server, as Stopped does.
    escort_.reset();
    for (int fd : listeners_) ::close(fd);
    children_.clear();
    fs::remove_all(root_);
  }

  int start(const std::string& program) {
    children_.push_back(std::make_unique<zt::Child>(root_ + "/svrbin/" + program, std::vector<std::string>{"600"}));
    int p = children_.back()->pid();
    pids_[program] = p;
    // Running from svrbin once the exec is done.
    EXPECT_TRUE(zt::waitUntil(
        [&] {
          std::error_code ec;
          // Before the exec the link still names the test program, and a read error gives an empty
          // path. Either way the answer is false and the wait goes on.
          return fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec).string() == root_ + "/svrbin/" + program;
        },
        5000));
    return p;
  }
  // Gives 0 for a name that was never started.
  int pid(const std::string& program) { return pids_[program]; }

  // secondPid 0 stands for the real pid of the second worker; another number is written to the
  // file as it is.
  void writeWorkers(zel::WorkerState first, zel::WorkerState second, int secondPid = 0) {
    zel::WorkerStatus w[2];
    w[0].index = 0;
    w[0].pid = workers_[0];
    w[0].state = first;
    // Five seconds back, while the second worker's state begins now. Healthy tells them apart by
    // state_seconds >= 5, which needs its JSON run to come within 5 s of this call.
    w[0].sinceMs = nowMs() - 5000;
    w[0].served = 7;
    w[1].index = 1;
    w[1].pid = secondPid != 0 ? secondPid : workers_[1];
    w[1].state = second;
    w[1].sinceMs = nowMs();
    w[1].served = 3;
    w[1].failed = 1;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(zel::writeWorkerStatus(root_.c_str(), pid("zelExecJob"), 2, w, 2), zel::kWorkerStatusOk);
  }

  void stopProgram(const std::string& program) {
    for (auto& c : children_) {
      // children_ holds no names, so the process is found by its recorded pid. For zelJobSession
      // that would be the second one only.
      if (c->pid() == pid(program)) {
        c->signal(SIGKILL);
        c->wait(5000);
      }
    }
  }

  zt::RunResult status(const std::vector<std::string>& args = {}) {
    // In the plain locale the table comes out in Shift_JIS, which is why the tests compare it with
    // zt::sjis texts.
    return zt::runProgram(zt::binDir() + "/zelStatus", args, "", {{"ZEL_HOME", root_}, {"LC_ALL", "C"}});
  }

  // Fields of the JSON answer, read by Python's strict parser.
  std::string jsonFields(const std::string& json, const std::string& expr) {
    // expr is pasted into a print call, with d as the parsed answer. Python puts blanks between
    // several values, ends with a line end and writes True and False, so the expected texts do the
    // same.
    auto r = zt::runProgram("/usr/bin/python3", {"-c", "import json,sys; d=json.load(sys.stdin); print(" + expr + ")"},
                            json);
    EXPECT_EQ(r.exitCode, 0) << r.err << json;
    return r.out;
  }

  std::map<std::string, double> metrics(const std::string& text) {
    std::map<std::string, double> samples;
    std::string why;
    EXPECT_TRUE(zt::checkExposition(text, samples, why)) << why << "\n" << text;
    return samples;
  }

  std::string root_;
  std::vector<std::unique_ptr<zt::Child>> children_;
  std::map<std::string, int> pids_;
  std::vector<int> workers_;
  std::vector<int> listeners_;
  std::unique_ptr<StatusServer> escort_;
};

TEST_F(ZelStatus, Healthy) {
  // The tenth, eleventh and thirteenth fields, 42, 41 and 2, come back in the table as request
  // total, reply total and slot wraps.
  escort_->set("00012,00020,00000,00001,00000,00800,00000,00000,00180,00042,00041,00000,00002,00001\n", "");
  auto t = status();
  EXPECT_EQ(t.exitCode, 0) << zt::utf8(t.out);
  // rfind from position 0 can match only at the very start, so a result of 0 means the output
  // begins with this line.
  EXPECT_EQ(t.out.rfind(zt::sjis("zel の状態: 正常 (0)\n"), 0), 0u) << zt::utf8(t.out);
  EXPECT_NE(t.out.find(zt::sjis("zelServer: 実行中  pid ") + std::to_string(pid("zelServer")) + "\n"),
            std::string::npos);
  EXPECT_NE(
      t.out.find(zt::sjis("待ち 0  実行中 1  返信待ち 0  要求累計 42  返信累計 41  スロット周回 2  データ周回 1")),
      std::string::npos)
      << zt::utf8(t.out);
  // The failure lines of the log, byte for byte (Shift_JIS in a plain locale).
  EXPECT_NE(t.out.find(zt::sjis("  2026年01月01日(木) 00時00分03秒:zelJobSession  :ocidb_callProc() NG[-1]\n")),
            std::string::npos);
  EXPECT_EQ(t.out.find("####### START"), std::string::npos);
  EXPECT_EQ(t.out.find(zt::sjis("問題:")), std::string::npos);

  auto j = status({"--json"});
  EXPECT_EQ(j.exitCode, 0);
  EXPECT_EQ(jsonFields(j.out, "d['health'], d['server']['running'], d['server']['paused'], d['server']['pid']"),
            "healthy True False " + std::to_string(pid("zelServer")) + "\n");
  EXPECT_EQ(jsonFields(j.out, "[(p['program'], p['alive'], p['listening']) for p in d['processes']]"),
            "[('zelLogReceive', True, True), ('zelGetCsvFile', True, True), ('zelEscort', True, True), "
            "('zelAplLog', True, True)]\n");
  EXPECT_EQ(jsonFields(j.out,
                       "[(w['index'], w['pid'], w['alive'], w['state'], w['served'], w['failed'], "
                       "w['state_seconds'] >= 5) for w in d['workers']]"),
            "[(0, " + std::to_string(workers_[0]) + ", True, 'idle', 7, 0, True), (1, " + std::to_string(workers_[1]) +
                ", True, 'busy', 3, 1, False)]\n");
  // After the pid come 2 configured workers, 42 requests, 2 slot wraps and 2 failure lines, then
  // the second of those lines and an empty problem list.
  EXPECT_EQ(jsonFields(j.out,
                       "d['dispatcher']['pid'], d['dispatcher']['configured'], d['queue']['total_requests'], "
                       "d['queue']['slot_wraps'], len(d['recent_errors']), d['recent_errors'][1], d['problems']"),
            std::to_string(pid("zelExecJob")) +
                " 2 42 2 2 2026年01月01日(木) 00時00分03秒:zelJobSession  :ocidb_callProc() NG[-1] []\n");

  auto p = status({"--prometheus"});
  EXPECT_EQ(p.exitCode, 0);
  auto m = metrics(p.out);
  EXPECT_EQ(m["zel_health"], 0);
  EXPECT_EQ(m["zel_server_running"], 1);
  EXPECT_EQ(m["zel_server_paused"], 0);
  // The key is the series exactly as printed, so the order of the labels matters.
  EXPECT_EQ(m["zel_process_listening{program=\"zelEscort\",port=\"10012\"}"], 1);
  // Each state has its own series: the current one is 1, and idle, which does not apply, is 0.
  EXPECT_EQ(m["zel_worker_state{worker=\"1\",state=\"busy\"}"], 1);
  EXPECT_EQ(m["zel_worker_state{worker=\"1\",state=\"idle\"}"], 0);
  EXPECT_EQ(m["zel_worker_served_total{worker=\"0\"}"], 7);
  EXPECT_EQ(m["zel_queue_requests"], 42);
  EXPECT_EQ(m["zel_log_recent_errors"], 2);
}

// The receivers' counts of records their kept writers could not send: a
// line, a JSON field and a counter each; no file counts as none.
TEST_F(ZelStatus, LostLogRecordsAreShownAndLeaveTheHealthAlone) {
  escort_->set("00012,00020,00000,00001,00000,00800,00000,00000,00180,00042,00041,00000,00002,00001\n", "");
  zt::writeFile(root_ + "/" + zel::kAplLogLostFile, "3\n");
  auto t = status();
  EXPECT_EQ(t.exitCode, 0) << zt::utf8(t.out);
  EXPECT_NE(t.out.find(zt::sjis("  zelAplLog 送信できなかったログレコード: 3\n")), std::string::npos)
      << zt::utf8(t.out);
  EXPECT_NE(t.out.find(zt::sjis("  zelLogReceive 送信できなかったログレコード: 0\n")), std::string::npos);
  auto j = status({"--json"});
  EXPECT_EQ(jsonFields(j.out, "[(p['program'], p.get('lost_log_records')) for p in d['processes']]"),
            "[('zelLogReceive', 0), ('zelGetCsvFile', None), ('zelEscort', None), ('zelAplLog', 3)]\n");
  auto m = metrics(status({"--prometheus"}).out);
  EXPECT_EQ(m["zel_log_records_lost_total{program=\"zelAplLog\"}"], 3);
  EXPECT_EQ(m["zel_log_records_lost_total{program=\"zelLogReceive\"}"], 0);
}

TEST_F(ZelStatus, PausedIsShownAndStillHealthy) {
  zt::writeFile(root_ + "/run/zelServer.state", "paused\n");
  auto t = status();
  EXPECT_EQ(t.exitCode, 0);
  EXPECT_NE(t.out.find(zt::sjis("zelServer: 一時停止中  pid ")), std::string::npos) << zt::utf8(t.out);
  auto j = status({"--json"});
  EXPECT_EQ(jsonFields(j.out, "d['health'], d['server']['paused'], d['server']['state']"), "healthy True paused\n");
  EXPECT_EQ(metrics(status({"--prometheus"}).out)["zel_server_paused"], 1);
}

// Each case breaks one thing, checks the three forms and is then undone. Exactly one problem is
// expected, so a new case must not set off a second one.
TEST_F(ZelStatus, DegradedCases) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string code;
  };
  // The pid of a process that has already ended, for a worker that is gone. It serves as long as
  // the system has not given the number to a new process.
  const int deadPid = [] {
    zt::Child gone("/bin/true", {});
    gone.wait(5000);
    return static_cast<int>(gone.pid());
  }();
  const std::vector<Case> cases = {
      {"reconnecting", [&] { writeWorkers(zel::WorkerState::kIdle, zel::WorkerState::kReconnecting); },
       "worker_reconnecting"},
      {"worker gone", [&] { writeWorkers(zel::WorkerState::kIdle, zel::WorkerState::kIdle, deadPid); },
       "worker_missing"},
      {"worker down", [&] { writeWorkers(zel::WorkerState::kDown, zel::WorkerState::kIdle); }, "worker_missing"},
      {"no status file", [&] { fs::remove(root_ + "/run/zelExecJob.status"); }, "worker_status_missing"},
      {"status file of another writer", [&] { zt::writeFile(root_ + "/run/zelExecJob.status", "garbage\n"); },
       "worker_status_malformed"},
      {"a long wait",
       [&] {
         // Slot 5 holds the oldest waiting request, queued 30 s ago.
         escort_->set("00012,00020,00001,00000,00000,00005,00000,00000,00180,00042,00041,00000,00002,00001\n",
                      std::to_string(time(nullptr) - 30) + ",00000,00000,00000,00003,00000,00001,00004,00003,abc");
       },
       "requests_waiting_too_long"},
  };
  for (const Case& c : cases) {
    c.make();
    auto t = status();
    EXPECT_EQ(t.exitCode, 1) << c.what << "\n" << zt::utf8(t.out);
    EXPECT_EQ(t.out.rfind(zt::sjis("zel の状態: 縮退 (1)\n"), 0), 0u) << c.what;
    auto j = status({"--json"});
    EXPECT_EQ(j.exitCode, 1);
    EXPECT_EQ(jsonFields(j.out, "d['health'], d['problems'][0]['code']"), "degraded " + c.code + "\n") << c.what;
    auto p = status({"--prometheus"});
    EXPECT_EQ(p.exitCode, 1);
    auto m = metrics(p.out);
    EXPECT_EQ(m["zel_health"], 1) << c.what;
    EXPECT_EQ(m["zel_problems"], 1) << c.what;
    // Back to healthy for the next case.
    writeWorkers(zel::WorkerState::kIdle, zel::WorkerState::kBusy);
    escort_->set("00000,00000,00000,00000,00000,00800,00000,00000,00180,00000,00000,00000,00000,00000\n", "");
  }
  // The limit is a setting: 30 s are fine under a limit of 60 s.
  escort_->set("00012,00020,00001,00000,00000,00005,00000,00000,00180,00042,00041,00000,00002,00001\n",
               std::to_string(time(nullptr) - 30) + ",00000,00000,00000,00003,00000,00001,00004,00003,abc");
  // The loop above got requests_waiting_too_long for the same wait without this option.
  auto j = status({"--json", "--wait-limit", "60"});
  EXPECT_EQ(j.exitCode, 0);
  // At least 30, not exactly 30, because the clock runs on between building the record and the
  // answer.
  EXPECT_EQ(jsonFields(j.out, "d['queue']['oldest_wait_seconds'] >= 30, d['queue']['wait_limit_seconds']"),
            "True 60\n");
}

TEST_F(ZelStatus, Stopped) {
  for (const char* p : {"zelServer", "zelEscort", "zelExecJob"}) stopProgram(p);
  // Port 10012 is held by the test process, not by the killed zelEscort copy, so it has to be
  // closed separately before the queue becomes unreachable.
  escort_.reset();
  auto t = status();
  // run/zelServer.state still says running, so the result has to follow from the missing process.
  EXPECT_EQ(t.exitCode, 2) << zt::utf8(t.out);
  EXPECT_EQ(
      t.out.rfind(zt::sjis("zel の状態: 停止 (2)\nインストール: ") + root_ + "\n" + zt::sjis("zelServer: 停止\n"), 0),
      0u)
      << zt::utf8(t.out);
  EXPECT_NE(t.out.find(zt::sjis("キュー (D_STATUS): 取得できません\n")), std::string::npos);
  auto j = status({"--json"});
  EXPECT_EQ(j.exitCode, 2);
  // One code for each program stopped above. The workers still run and their file is intact, so no
  // worker code appears.
  EXPECT_EQ(jsonFields(j.out,
                       "d['health'], d['server']['running'], d['queue']['available'], "
                       "[p['code'] for p in d['problems']]"),
            "down False False ['server_not_running', 'process_missing', 'dispatcher_missing']\n");
  auto p = status({"--prometheus"});
  EXPECT_EQ(p.exitCode, 2);
  auto m = metrics(p.out);
  EXPECT_EQ(m["zel_health"], 2);
  EXPECT_EQ(m["zel_queue_up"], 0);
  // count tells an absent sample from one with the value 0, which operator[] would not.
  EXPECT_EQ(m.count("zel_queue_waiting_requests"), 0u);
}

TEST_F(ZelStatus, TableInAUtf8Terminal) {
  // Runs the tool directly because status() fixes the plain locale.
  auto r = zt::runProgram(zt::binDir() + "/zelStatus", {}, "", {{"ZEL_HOME", root_}, {"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("zel の状態: 正常 (0)\n", 0), 0u) << r.out;
  // The log file is in Shift_JIS, so finding this UTF-8 text shows that the line was converted on
  // output.
  EXPECT_NE(r.out.find("00時00分03秒:zelJobSession  :ocidb_callProc() NG[-1]\n"), std::string::npos);
}

}  // namespace
