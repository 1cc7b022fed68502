// Another account on the machine (nobody), with nothing but a socket, against
// the real servers: it cannot stop them, read the queue, or pose as one of
// them; the system's own account (root here, the owner of the test
// installation) is served as before. Runs as root in a network namespace of
// its own; the stranger is a forked child that dropped to uid/gid 65534.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "escort_fixture.h"
#include "plat_names.h"
#include "test_listen.h"
#include "test_stranger.h"
#include "test_support.h"
#include "zel_cgicom.h"
#include "zel_objects.h"
#include "zel_limits.h"
#include "zel_message.h"
#include "zel_access.h"
#include "zel_logrecord.h"
#include "zel_rpccom.h"
#include "zel_logtext_access.h"
#include "zel_logtext_escort.h"
#include "zel_logtext_logreceive.h"
#include "zel_shm.h"
#include "zel_sockcom.h"

namespace {

using zt::becomeStranger;
using zt::StrangerListener;

// What the stranger's connection came to (its exit status).
enum Outcome : int {
  kClosedUnanswered = 10,  // the server closed without sending a byte
  kAnswered = 11,
  kNoConnect = 12,
  kHeld = 13,  // neither an answer nor a close in time
  kDropFailed = 14,
};

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

// Forks a stranger that sends `bytes` to `port`, or to the Unix socket at
// `unixPath` when one is given, and waits for an answer. Only plain system
// calls after the fork.
int strangerSends(int port, const std::string& bytes, const std::string& unixPath = "") {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!becomeStranger()) ::_exit(kDropFailed);
    int fd = unixPath.empty() ? connectLoopback(port) : zt::connectUnix(unixPath);
    if (fd < 0) ::_exit(kNoConnect);
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) ::_exit(kHeld);
    char c;
    ::_exit(::recv(fd, &c, 1, 0) == 1 ? kAnswered : kClosedUnanswered);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A stranger's kept connection: sends `first`, reads its reply, sends
// `second`, then reports through a pipe every byte that came until the
// escort closed (or a bounded wait passed). Only plain system calls after
// the fork.
std::string strangerKeeps(const std::string& first, const std::string& second) {
  int out[2];
  if (::pipe(out) != 0) return "<pipe>";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (!becomeStranger()) ::_exit(kDropFailed);
    int fd = connectLoopback(zel::kPortEscort);
    if (fd < 0) ::_exit(kNoConnect);
    std::string got;
    char buf[4096];
    auto readSome = [&](int ms) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, ms) != 1) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
      return true;
    };
    (void)::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    while (got.size() < zel::kHeaderSize && readSome(10000)) {
    }
    (void)::send(fd, second.data(), second.size(), MSG_NOSIGNAL);
    while (readSome(3000)) {
    }
    (void)!::write(out[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return got;
}

std::string keptMessage(const std::string& command, const std::string& payload) {
  std::string m = et::message(command, payload);
  m.replace(zel::kHdrReserved, zel::kHeaderFieldSize, zel::kReservedKeep);
  return m;
}

// A stranger's connections that send `perByte` bytes one at a time, one
// every `pauseMs` (nothing when `perByte` is empty): an idle client or a
// trickler. The child reports, through a pipe, how many of them the servers
// cut off within `watchMs`, and once, after every connect, that it is ready.
class StrangerHolders {
 public:
  StrangerHolders(const std::vector<int>& ports, const std::string& perByte, int pauseMs, int watchMs) {
    int ready[2], result[2];
    if (::pipe(ready) != 0 || ::pipe(result) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(result[0]);
      char ok = 'n';
      std::vector<int> fds;
      if (becomeStranger()) {
        ok = 'y';
        for (int port : ports) {
          int fd = connectLoopback(port);
          if (fd < 0) ok = 'n';
          fds.push_back(fd);
        }
      }
      (void)::write(ready[1], &ok, 1);
      int cut = 0;
      size_t sent = 0;
      std::vector<bool> open(fds.size(), true);
      timespec start{}, now{};
      ::clock_gettime(CLOCK_MONOTONIC, &start);
      auto elapsedMs = [&] {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      };
      long nextByteAt = 0;
      while (cut < static_cast<int>(fds.size()) && elapsedMs() < watchMs) {
        const bool bytesLeft = !perByte.empty() && sent < perByte.size();
        if (bytesLeft && elapsedMs() >= nextByteAt) {
          for (size_t i = 0; i < fds.size(); ++i)
            if (open[i]) (void)::send(fds[i], perByte.data() + sent, 1, MSG_NOSIGNAL);
          ++sent;
          nextByteAt += pauseMs;
          continue;
        }
        // Sleeps until a server closes one of them, the next byte is due or
        // the watch ends.
        std::vector<pollfd> watched;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i) {
          if (!open[i] || fds[i] < 0) continue;
          watched.push_back(pollfd{fds[i], POLLIN, 0});
          which.push_back(i);
        }
        long wakeAt = bytesLeft && nextByteAt < watchMs ? nextByteAt : watchMs;
        long waitMs = wakeAt - elapsedMs();
        if (::poll(watched.data(), watched.size(), waitMs > 0 ? static_cast<int>(waitMs) : 0) <= 0) continue;
        for (size_t w = 0; w < watched.size(); ++w) {
          if (watched[w].revents == 0) continue;
          char buf[64];
          ssize_t n = ::recv(watched[w].fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN)) {
            open[which[w]] = false;
            ++cut;
          }
        }
      }
      (void)::write(result[1], &cut, sizeof cut);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(result[1]);
    char ok = 'n';
    ready_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    resultFd_ = result[0];
  }
  ~StrangerHolders() {
    if (resultFd_ >= 0) ::close(resultFd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // How many connections the servers closed within the watch.
  int cutOff() {
    int cut = -1;
    if (::read(resultFd_, &cut, sizeof cut) != sizeof cut) return -1;
    return cut;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  int resultFd_ = -1;
};

// The read deadline for the servers started while it lives.
class ScopedDeadline {
 public:
  explicit ScopedDeadline(int ms) { ::setenv(zel::kReadDeadlineEnv, std::to_string(ms).c_str(), 1); }
  ~ScopedDeadline() { ::unsetenv(zel::kReadDeadlineEnv); }
};

using Clock = std::chrono::steady_clock;
long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string logRecord(const std::string& body) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05zu", body.size());
  return digits + body;
}

bool logHolds(const std::string& path, const std::string& text) {
  return zt::readFile(path).find(text) != std::string::npos;
}

// The stranger's refusal line (nobody, 65534) for a port and command; its
// start up to the port, which all of the stranger's refusals share, and up
// to the command, which those on one port share.
std::string refusal(unsigned port, const char* command) {
  return zt::formatText(zel::logtext::access::kRefused, 65534u, port, command);
}
std::string beforePort(const std::string& line) { return line.substr(0, line.find(" port[")); }
std::string refusalOnPort(unsigned port) {
  const std::string line = refusal(port, "");
  return line.substr(0, line.rfind(" command["));
}

size_t occurrences(const std::string& path, const std::string& text) {
  const std::string all = zt::readFile(path);
  size_t n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

class Strangers : public et::EscortTest {
 protected:
  void SetUp() override {
    et::EscortTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(::geteuid(), 0u) << "the stranger is made by dropping root's rights";
  }
  void startReceivers() {
    systemLog_ = std::make_unique<zt::LogReceiverProcess>("zelLogReceive", zel::kPortSystemLog);
    aplLog_ = std::make_unique<zt::LogReceiverProcess>("zelAplLog", zel::kPortAplLog);
    ASSERT_TRUE(systemLog_->ready());
    ASSERT_TRUE(aplLog_->ready());
    csv_ = std::make_unique<zt::Child>(zt::binDir() + "/zelGetCsvFile", std::vector<std::string>{});
    ASSERT_TRUE(zt::waitForListener(zel::kPortCsv, 5000));
  }
  std::string systemLog() const { return home_->path(zel::kSystemLogFile); }
  std::string aplLog() const { return home_->path(zel::kAplLogFile); }

  std::unique_ptr<zt::LogReceiverProcess> systemLog_, aplLog_;
  std::unique_ptr<zt::Child> csv_;
};

TEST_F(Strangers, EscortServesAStrangerItsStatusOnly) {
  startEscort();
  struct Case {
    std::string bytes;
    int want;
  } cases[] = {
      {et::message("D_RECORD", "0"), kClosedUnanswered},
      {et::message("CGI_REQ_", "procUserLogon,user2,pass2"), kClosedUnanswered},
      {et::message("FINISH__", ""), kClosedUnanswered},
      {et::message("D_STATUS", ""), kAnswered},
  };
  // The same on the port and on its Unix socket, where the account comes
  // from the socket's credentials.
  const std::string unixSocket = home_->path("run/zelEscort.sock");
  for (const std::string& via : {std::string(), unixSocket}) {
    for (const Case& c : cases) {
      EXPECT_EQ(strangerSends(zel::kPortEscort, c.bytes, via), c.want) << c.bytes.substr(0, 8) << " " << via;
    }
  }

  // Nothing was queued or stopped: the owner is served as before.
  const std::string status = et::exchange(et::message("D_STATUS", ""));
  EXPECT_EQ(status.substr(0, 8), "OK______");
  EXPECT_EQ(et::readStatus().at(zel::kStatTotalRequests), 0);
  EXPECT_TRUE(escort_->running());
  std::string reply;
  std::thread client([&] { reply = et::exchange(et::message("CGI_REQ_", "procA,1")); });
  ASSERT_TRUE(worker_.answer("00006OK0abc"));
  client.join();
  EXPECT_EQ(reply.substr(32), "00006OK0abc");

  // One line for the first refusal: the account, port and command; the
  // rest of the minute's refusals of that account and port are not logged.
  EXPECT_TRUE(logHasPrefix(refusal(10012, "D_RECORD")));
  EXPECT_EQ(strangerSends(zel::kPortEscort, et::message("D_RECORD", "0")), kClosedUnanswered);
  EXPECT_EQ(occurrences(logPath(), beforePort(refusal(10012, ""))), 1u) << "once per account and minute";

  // The owner may still stop it.
  et::exchange(et::message("FINISH__", ""), 2000);
  EXPECT_EQ(escort_->wait(10000), 0);
}

// A kept connection holds the account found at its accept for every
// message: a stranger is never kept (it is answered as a one-shot client),
// and a listed client's kept connection carries only what that account may
// send.
TEST_F(Strangers, KeptConnectionsHoldTheAccountOfTheirAccept) {
  ASSERT_TRUE(zt::writeFile(home_->path("conf/access.conf"), "client nobody\n"));
  startEscort();
  // Listed as a client: kept, but a slot read on the same connection is
  // refused, the connection closed unanswered.
  std::string listed;
  std::thread stranger(
      [&] { listed = strangerKeeps(keptMessage("CGI_REQ_", "procA,3"), keptMessage("D_RECORD", "0")); });
  ASSERT_TRUE(worker_.answer("00006OK0kpt"));
  stranger.join();
  char reply[zel::kHeaderSize];
  zel::formatHeader(reply, "OK______", 11, 0, zel::kReservedKeep);
  EXPECT_EQ(listed, std::string(reply, sizeof reply) + "00006OK0kpt");
  EXPECT_TRUE(logHasPrefix(refusal(10012, "D_RECORD")));
}

TEST_F(Strangers, AStrangerIsNeverKept) {
  startEscort();
  // Its status is answered as a one-shot client's, and the connection ends
  // after it: the second message is never read.
  const std::string got = strangerKeeps(keptMessage("D_STATUS", ""), keptMessage("D_STATUS", ""));
  ASSERT_GE(got.size(), zel::kHeaderSize);
  EXPECT_EQ(got.substr(0, zel::kHeaderSize), et::header("OK______", 84, 0));
  EXPECT_EQ(got.size(), zel::kHeaderSize + 84);
  EXPECT_EQ(strangerKeeps(keptMessage("CGI_REQ_", "procA,4"), ""), "") << "closed unanswered";
  EXPECT_EQ(et::readStatus().at(zel::kStatTotalRequests), 0);
}

// An account listed as a client in conf/access.conf may send requests, but
// not read slots or stop.
TEST_F(Strangers, ListedClientMayRequest) {
  ASSERT_TRUE(zt::writeFile(home_->path("conf/access.conf"), "client nobody\n"));
  startEscort();
  int outcome = -1;
  std::thread stranger([&] { outcome = strangerSends(zel::kPortEscort, et::message("CGI_REQ_", "procA,2")); });
  et::TestWorker::Request taken;
  ASSERT_TRUE(worker_.take(taken));
  EXPECT_EQ(taken.text, "procA,2");
  ASSERT_TRUE(worker_.reply(taken, "00006OK0xyz"));
  stranger.join();
  EXPECT_EQ(outcome, kAnswered);
  EXPECT_EQ(strangerSends(zel::kPortEscort, et::message("D_RECORD", "0")), kClosedUnanswered);
  EXPECT_EQ(strangerSends(zel::kPortEscort, et::message("FINISH__", "")), kClosedUnanswered);
  EXPECT_TRUE(escort_->running());
}

TEST_F(Strangers, ReceiversIgnoreAStrangersStopsAndRecords) {
  startReceivers();
  const std::string stop = zel::kLogStopRecord;
  EXPECT_EQ(strangerSends(zel::kPortSystemLog, stop + "___"), kClosedUnanswered);
  EXPECT_EQ(strangerSends(zel::kPortAplLog, stop + "___"), kClosedUnanswered);
  EXPECT_EQ(strangerSends(zel::kPortCsv, et::message("FINISH__", "")), kClosedUnanswered);
  EXPECT_EQ(strangerSends(zel::kPortSystemLog, logRecord("stranger's system record")), kClosedUnanswered);
  EXPECT_EQ(strangerSends(zel::kPortAplLog, logRecord("stranger's application record")), kClosedUnanswered);
  EXPECT_EQ(strangerSends(zel::kPortCsv, et::message("OPENCSV_", home_->path("data/x.csv"))), kClosedUnanswered);
  EXPECT_EQ(strangerSends(zel::kPortCsv, et::header("XXXXXXXX", 0)), kClosedUnanswered);

  // A stranger may send nothing on the log ports nor, on loopback, to the
  // CSV receiver: cut off at the accept, unread. (On the node's own address
  // the CSV receiver reads the first header, which a database on another
  // host proves itself with: receiver_key_test.)
  ASSERT_TRUE(zt::waitUntil([&] { return logHolds(systemLog(), refusal(10011, zel::kRefusedAtAccept)); }, 5000))
      << zt::readFile(systemLog());
  EXPECT_TRUE(logHolds(systemLog(), refusal(10010, zel::kRefusedAtAccept)));
  EXPECT_TRUE(logHolds(aplLog(), refusal(10013, zel::kRefusedAtAccept)));
  EXPECT_EQ(occurrences(systemLog(), refusalOnPort(10010)), 1u) << "once per account and minute";
  EXPECT_FALSE(logHolds(systemLog(), "stranger's"));
  EXPECT_FALSE(logHolds(aplLog(), "stranger's"));
  EXPECT_FALSE(zt::fileExists(home_->path("data/x.csv")));

  // All three still serve the owner, and its stops still end them.
  EXPECT_TRUE(systemLog_->child().running());
  EXPECT_TRUE(aplLog_->child().running());
  EXPECT_TRUE(csv_->running());
  int fd = zt::connectPort(zel::kPortAplLog);
  ASSERT_GE(fd, 0);
  zt::sendBytes(fd, logRecord("owner's record"));
  zt::closeAfterServer(fd);
  EXPECT_TRUE(zt::waitUntil([&] { return logHolds(aplLog(), "owner's record"); }, 5000));
  fd = zt::connectPort(zel::kPortCsv);
  ASSERT_GE(fd, 0);
  zt::sendBytes(fd, et::message("FINISH__", ""));
  zt::closeAfterServer(fd);
  EXPECT_EQ(csv_->wait(10000), 0);
  EXPECT_TRUE(aplLog_->stop());
  EXPECT_TRUE(systemLog_->stop());
}

// A stranger's idle connections to the log receivers take no place there:
// 300 of them (more than a receiver holds) leave the owner's record to be
// written at once.
TEST_F(Strangers, IdleStrangersHoldNoPlaceOfTheReceivers) {
  startReceivers();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t idle = ::fork();
  if (idle == 0) {
    ::close(ready[0]);
    char ok = becomeStranger() ? 'y' : 'n';
    for (int i = 0; i < 300 && ok == 'y'; ++i) {
      if (zt::connectPort(i % 2 == 0 ? zel::kPortAplLog : zel::kPortSystemLog) < 0) ok = 'n';
    }
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 'n';
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, 'y');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ZelLogWrite("pageTest", "beside the idle strangers", 0), 0);
  EXPECT_TRUE(zt::waitUntil([&] { return logHolds(aplLog(), "beside the idle strangers"); }, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(zt::scaled(1000)));
  ::kill(idle, SIGKILL);
  ::waitpid(idle, nullptr, 0);
}

// The database server's account (the CSV module runs inside it) writes to
// both logs and may send CSV files, but stops nothing.
TEST_F(Strangers, ListedDatabaseAccountWritesBothLogs) {
  ASSERT_TRUE(zt::writeFile(home_->path("conf/access.conf"), "database nobody\n"));
  startReceivers();
  EXPECT_EQ(strangerSends(zel::kPortSystemLog, logRecord("module's system record")), kClosedUnanswered);
  EXPECT_EQ(strangerSends(zel::kPortAplLog, logRecord("module's application record")), kClosedUnanswered);
  EXPECT_TRUE(zt::waitUntil([&] { return logHolds(systemLog(), "module's system record"); }, 5000));
  EXPECT_TRUE(zt::waitUntil([&] { return logHolds(aplLog(), "module's application record"); }, 5000));
  EXPECT_EQ(strangerSends(zel::kPortAplLog, std::string(zel::kLogStopRecord) + "___"), kClosedUnanswered);
  EXPECT_EQ(strangerSends(zel::kPortCsv, et::message("FINISH__", "")), kClosedUnanswered);
  EXPECT_TRUE(zt::waitUntil([&] { return logHolds(aplLog(), refusal(10013, "99999")); }, 5000));
  EXPECT_TRUE(aplLog_->child().running());
  EXPECT_TRUE(csv_->running());
}

// The system is stopped and a stranger took its ports: procCmd and the log
// writer connect, see a listener of another account, and send nothing.
TEST_F(Strangers, ClientsSendNothingToAStrangersListener) {
  StrangerListener escortPort(zel::kPortEscort);
  StrangerListener aplPort(zel::kPortAplLog);
  ASSERT_TRUE(escortPort.ready());
  ASSERT_TRUE(aplPort.ready());
  char* reply = nullptr;
  EXPECT_EQ(procCmd("procUserLogon,user2,pass2", &reply), 1) << "as if nobody listened";
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(ZelLogWrite("strangerTest", "a record", 0), -1);
  EXPECT_EQ(escortPort.bytesReceived(), 0);
  EXPECT_EQ(aplPort.bytesReceived(), 0);
}

// The same with the escort's Unix socket: a stranger's listener there (the
// file bound by the test, the listen, whose account SO_PEERCRED reports,
// the stranger's) counts as nobody listening, and procCmd sends it nothing.
TEST_F(Strangers, ProcCmdSendsNothingToAStrangersUnixListener) {
  const std::string path = home_->path("run/zelEscort.sock");
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof a.sun_path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  ::unlink(path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << errno;
  ::chmod(path.c_str(), 0666);
  int ready[2], result[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(result), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(result[0]);
    if (!becomeStranger() || ::listen(sock, 8) != 0) ::_exit(kDropFailed);
    (void)!::write(ready[1], "r", 1);
    long got = -1;  // no connection came
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 10000) == 1) {
      const int c = ::accept(sock, nullptr, nullptr);
      got = 0;
      char buf[256];
      pollfd q{c, POLLIN, 0};
      for (ssize_t n; ::poll(&q, 1, 3000) == 1 && (n = ::recv(c, buf, sizeof buf, 0)) > 0;) got += n;
    }
    (void)!::write(result[1], &got, sizeof got);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(result[1]);
  ::close(sock);
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  char* reply = nullptr;
  EXPECT_EQ(procCmd("procUserLogon,user2,pass2", &reply), 1) << "as if nobody listened";
  EXPECT_EQ(reply, nullptr);
  long got = -2;
  EXPECT_EQ(::read(result[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
  EXPECT_EQ(got, 0) << "bytes the stranger's listener received (-1: procCmd never connected)";
  ::close(result[0]);
  ::waitpid(pid, nullptr, 0);
  ::unlink(path.c_str());
}

// A hundred connections that each send one header byte a second hold no
// session: a normal request is answered at once, and each trickler is cut
// off at the read deadline.
TEST_F(Strangers, TricklersDelayNoRequest) {
  constexpr int kDeadlineMs = 3000;
  ScopedDeadline deadline(kDeadlineMs);
  startEscort();
  std::vector<int> ports(zel::kSessionCount, zel::kPortEscort);
  const auto opened = Clock::now();
  StrangerHolders tricklers(ports, "CGI_REQ_00000099", 1000, zt::scaled(kDeadlineMs + 4000));
  ASSERT_TRUE(tricklers.ready());

  const auto asked = Clock::now();
  std::string reply;
  std::thread client([&] { reply = et::exchange(et::message("CGI_REQ_", "procA,3")); });
  et::TestWorker::Request taken;
  ASSERT_TRUE(worker_.take(taken));
  ASSERT_TRUE(worker_.reply(taken, "00006OK0abc"));
  client.join();
  EXPECT_EQ(reply.substr(32), "00006OK0abc");
  EXPECT_LT(msSince(asked), kDeadlineMs) << "served beside the tricklers, not after them";
  EXPECT_EQ(taken.session, 0) << "the tricklers hold no session";

  EXPECT_EQ(tricklers.cutOff(), zel::kSessionCount);
  EXPECT_GE(msSince(opened), kDeadlineMs - 100);
  EXPECT_TRUE(escort_->running());
  // Cut off on a session each, which they then free: a request after them
  // is served as before.
  std::thread after([&] { reply = et::exchange(et::message("CGI_REQ_", "procA,4")); });
  ASSERT_TRUE(worker_.answer("00006OK0def"));
  after.join();
  EXPECT_EQ(reply.substr(32), "00006OK0def");
}

// An idle stranger on each receiver: the owner's records and CSV file go
// through at once and all arrive; the idle ones are cut off at the accept
// (the stranger may send nothing there), and the receivers go on.
TEST_F(Strangers, IdleConnectionsDelayNoRecordOrFile) {
  constexpr int kDeadlineMs = 2000;
  ScopedDeadline deadline(kDeadlineMs);
  startReceivers();
  StrangerHolders idle({zel::kPortSystemLog, zel::kPortAplLog, zel::kPortCsv}, "", 0, zt::scaled(kDeadlineMs + 4000));
  ASSERT_TRUE(idle.ready());

  constexpr int kRecords = 50;
  for (int i = 0; i < kRecords; ++i) {
    const auto t = Clock::now();
    EXPECT_EQ(ZelLogWrite("pageTest", ("page record " + std::to_string(i)).c_str(), 0), 0);
    EXPECT_LT(msSince(t), kDeadlineMs) << i;
  }
  int fd = zt::connectPort(zel::kPortCsv);
  ASSERT_GE(fd, 0);
  const std::string csv = home_->path("data/owner.csv");
  zt::sendBytes(fd, et::message("OPENCSV_", csv) + et::message("PUTCSV__", "a,b") + et::message("CLOSECSV", ""));
  EXPECT_TRUE(zt::closeAfterServer(fd, kDeadlineMs));
  EXPECT_EQ(zt::readFile(csv), "a,b\r\n");
  ASSERT_TRUE(zt::waitUntil([&] { return occurrences(aplLog(), "page record ") == kRecords; }, 5000));

  EXPECT_EQ(idle.cutOff(), 3);
  EXPECT_TRUE(zt::waitUntil([&] { return logHolds(systemLog(), refusal(10010, zel::kRefusedAtAccept)); }, 5000));
  EXPECT_TRUE(logHolds(aplLog(), refusal(10013, zel::kRefusedAtAccept)));
  EXPECT_TRUE(systemLog_->child().running());
  EXPECT_TRUE(aplLog_->child().running());
  EXPECT_TRUE(csv_->running());
  EXPECT_EQ(ZelLogWrite("pageTest", "after the idle ones", 0), 0);
  EXPECT_TRUE(zt::waitUntil([&] { return logHolds(aplLog(), "after the idle ones"); }, 5000));
}

// A stranger who makes objects under the names an installation would have
// without its secret key (and holds their locks) stops nothing: the
// escort's names carry a key drawn at its start, which only its account
// can read.
TEST_F(Strangers, SquattedObjectNamesDoNotStopTheEscort) {
  const std::string prefix = "/dev/shm" + plat::rootPrefixFor(home_->root());
  std::vector<std::string> names = {zel::kShmControlName, zel::kShmDataName, zel::kJobSemName, zel::kShmSemName};
  for (int s : {0, 42, zel::kSessionCount - 1}) {
    char name[16];
    std::snprintf(name, sizeof name, zel::kSessionEventFormat, s);
    names.push_back(name);
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t squatter = ::fork();
  if (squatter == 0) {
    char ok = becomeStranger() ? 'y' : 'n';
    for (const std::string& n : names) {
      int fd = ::open((prefix + n).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || ::ftruncate(fd, 4096) != 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ok = 'n';
    }
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 'n';
  EXPECT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, 'y') << "the squatter holds every name";

  startEscort();
  std::string reply;
  std::thread client([&] { reply = et::exchange(et::message("CGI_REQ_", "procA,5")); });
  const bool answered = worker_.answer("00006OK0abc");
  client.join();
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  for (const std::string& n : names) ::unlink((prefix + n).c_str());
  EXPECT_TRUE(answered);
  EXPECT_EQ(reply.substr(32), "00006OK0abc");
  EXPECT_FALSE(logHasPrefix(zt::fixedStart(zel::logtext::escort::kCreateEventNG)));
  EXPECT_TRUE(escort_->running());
}

// Descriptors for a stranger's thousands of connections (the forked
// stranger inherits the limit).
void raiseDescriptorLimit(rlim_t want) {
  rlimit l{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &l), 0);
  if (l.rlim_cur >= want) return;
  l.rlim_cur = std::min(want, l.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &l), 0);
}

long fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Whatever a stranger holds on one port (connections that announce a
// payload and fall silent, trickle headers, or sit idle), the system's own
// traffic goes through at once: a job request, application log records
// (none lost) and a CSV file.
TEST_F(Strangers, NoStrangerHoldsASharedPlace) {
  raiseDescriptorLimit(8192);
  startEscort();
  startReceivers();
  const std::string silent = et::header("XXXXXXXX", 10000);
  const std::string trickled = et::header("XXXXXXXX", 0) + et::header("YYYYYYYY", 0);
  struct Case {
    const char* what;
    int port;
    int connections;
    std::string perByte;
    int pauseMs;
  } cases[] = {
      {"an unknown command announcing 10000 bytes, then silence", zel::kPortSystemLog, 1000, silent, 0},
      {"an unknown header every 3 s, trickled", zel::kPortCsv, 40, trickled, 3000 / zel::kHeaderSize},
      {"idle", zel::kPortAplLog, 2000, "", 0},
      {"idle on the escort", zel::kPortEscort, 2000, "", 0},
  };
  int page = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StrangerHolders held(std::vector<int>(static_cast<size_t>(c.connections), c.port), c.perByte, c.pauseMs, 3000);
    ASSERT_TRUE(held.ready());
    const auto started = Clock::now();
    std::string reply;
    std::thread client([&] { reply = et::exchange(et::message("CGI_REQ_", "procA,9")); });
    ASSERT_TRUE(worker_.answer("00006OK0abc"));
    client.join();
    EXPECT_EQ(reply.substr(32), "00006OK0abc");
    for (int i = 0; i < 5; ++i, ++page) {
      EXPECT_EQ(ZelLogWrite("pageTest", ("held page " + std::to_string(page)).c_str(), 0), 0);
    }
    int fd = zt::connectPort(zel::kPortCsv);
    ASSERT_GE(fd, 0);
    const std::string csv = home_->path("data/postal" + std::to_string(c.port) + ".csv");
    zt::sendBytes(fd,
                  et::message("OPENCSV_", csv) + et::message("PUTCSV__", "1000001,x") + et::message("CLOSECSV", ""));
    EXPECT_TRUE(zt::closeAfterServer(fd, 1000));
    EXPECT_EQ(zt::readFile(csv), "1000001,x\r\n");
    EXPECT_LT(msSince(started), zt::scaled(1000));
  }
  EXPECT_TRUE(zt::waitUntil([&] { return occurrences(aplLog(), "held page ") == static_cast<size_t>(page); }, 5000));
  EXPECT_TRUE(escort_->running());
  EXPECT_TRUE(systemLog_->child().running());
  EXPECT_TRUE(aplLog_->child().running());
  EXPECT_TRUE(csv_->running());
}

// 20,000 refused connections to a port add a few lines to the logs, not
// one each: the first refusal of the minute, the rest counted.
TEST_F(Strangers, RefusalsAreCountedNotLogged) {
  raiseDescriptorLimit(8192);
  startEscort();
  startReceivers();
  struct Case {
    int port;
    std::string bytes;  // sent before the close
  } cases[] = {
      {zel::kPortEscort, ""},
      {zel::kPortEscort, et::message("D_RECORD", "0")},
      {zel::kPortEscort, et::header("XXXXXXXX", 0)},
      {zel::kPortSystemLog, logRecord("stranger's record")},
      {zel::kPortAplLog, ""},
  };
  auto total = [&] { return fileSize(logPath()) + fileSize(systemLog()) + fileSize(aplLog()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + c.bytes.substr(0, 8));
    const long before = total();
    pid_t pid = ::fork();
    if (pid == 0) {
      if (!becomeStranger()) ::_exit(kDropFailed);
      for (int i = 0; i < 20000; ++i) {
        int fd = connectLoopback(c.port);
        if (fd < 0) continue;  // the listen queue full for a moment
        if (!c.bytes.empty()) (void)::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        ::close(fd);
      }
      ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    ::usleep(500 * 1000);  // the last lines are written
    EXPECT_LT(total() - before, 100 * 1024);
  }
  // The owner is served as before.
  EXPECT_EQ(et::exchange(et::message("D_STATUS", "")).substr(0, 8), "OK______");
  EXPECT_EQ(ZelLogWrite("pageTest", "after the refusals", 0), 0);
  EXPECT_TRUE(zt::waitUntil([&] { return logHolds(aplLog(), "after the refusals"); }, 5000));
}

// A stranger holds a few connections on the escort at most: the one over
// its bound is closed at once, the others stay until the read deadline,
// and the owner's request is served beside them.
TEST_F(Strangers, AStrangersConnectionOverItsBoundIsClosedAtOnce) {
  startEscort();
  StrangerHolders held(std::vector<int>(zel::kStrangerConnectionsMax + 1, zel::kPortEscort), "", 0, 1500);
  ASSERT_TRUE(held.ready());
  std::string reply;
  std::thread client([&] { reply = et::exchange(et::message("CGI_REQ_", "procA,8")); });
  ASSERT_TRUE(worker_.answer("00006OK0abc"));
  client.join();
  EXPECT_EQ(reply.substr(32), "00006OK0abc");
  EXPECT_EQ(held.cutOff(), 1) << "only the one over the bound, within the watch";
  EXPECT_TRUE(zt::waitUntil([&] { return logHasPrefix(refusal(10012, zel::kRefusedAtAccept)); }, 5000));
}

}  // namespace
