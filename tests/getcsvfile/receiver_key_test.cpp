// The CSV receiver on a node's own address: a sender it cannot place by
// account (a database on another host; here a stranger, nobody, on this
// one) is served only with the key of one of the installation's live
// workers, and only inside TLS with the certificate the installation's CA
// issued for that address. The node's address is a second address on the
// loopback device of the test's own network namespace.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "csv_harness.h"
#include "csv_keys.h"
#include "plat_time.h"
#include "test_pki.h"
#include "test_run.h"
#include "tls_channel.h"
#include "zel_csvnode.h"
#include "zel_exit.h"
#include "zel_logtext_access.h"
#include "zel_logtext_getcsvfile.h"

namespace {

using csvt::header;
using csvt::message;

constexpr char kNodeAddress[] = "10.77.0.1";
constexpr uid_t kStranger = 65534;

// A header whose reserved and number fields carry `key`.
std::string keyed(const std::string& command, const std::string& payload, const std::string& key) {
  std::string m = message(command, payload);
  m.replace(zel::kCsvKeyOffset, zel::kCsvKeyLen, key);
  return m;
}

enum Outcome : int { kGotAnswers = 0, kClosedUnanswered = 1, kOther = 2, kDropFailed = 3 };

// Forks a stranger that connects to the node's address, sends `bytes` and
// reads: inside TLS verified by `trust` (the installation's CA), or in the
// clear without it. The process has no threads, so the child may use TLS.
int strangerSends(const std::string& bytes, const std::string& answers, const zel::tls::Context* trust) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kStranger, kStranger, kStranger) != 0 ||
        ::setresuid(kStranger, kStranger, kStranger) != 0) {
      ::_exit(kDropFailed);
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(zel::kPortCsv);
    ::inet_pton(AF_INET, kNodeAddress, &a.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(kOther);
    if (trust != nullptr) {
      zel::tls::Channel ch{plat::Fd(fd)};
      const int64_t deadline = plat::monotonicMs() + 10000;
      if (!ch.secureAsClient(*trust, kNodeAddress, deadline)) ::_exit(kOther);
      (void)ch.sendAll(bytes.data(), bytes.size(), deadline);
      std::string got(answers.size(), '\0');
      for (size_t at = 0; at < got.size(); at += zel::kHeaderSize) {
        if (ch.receiveAllBy(got.data() + at, zel::kHeaderSize, deadline) != 0) {
          ::_exit(at == 0 && errno != ETIMEDOUT ? kClosedUnanswered : kOther);
        }
      }
      ::_exit(got == answers ? kGotAnswers : kOther);
    }
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buf[256];
    size_t got = 0;
    while (got < answers.size()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) ::_exit(kOther);
      ssize_t n = ::recv(fd, buf + got, sizeof buf - got, 0);
      if (n <= 0) ::_exit(got == 0 ? kClosedUnanswered : kOther);
      got += static_cast<size_t>(n);
    }
    ::_exit(std::string(buf, got) == answers ? kGotAnswers : kOther);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class ReceiverKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // svrbin of its own: the receiver, and a stand-in worker program (a copy
    // of sleep under the worker's name) whose processes count as workers.
    const std::string svrbin = rig.home().path("svrbin");
    std::filesystem::remove(svrbin);
    std::filesystem::create_directory(svrbin);
    std::filesystem::create_symlink(zt::binDir() + "/zelGetCsvFile", svrbin + "/zelGetCsvFile");
    std::filesystem::copy_file("/bin/sleep", svrbin + "/zelJobSession");
    ::chmod(rig.home().root().c_str(), 0755);
    ::chmod(rig.home().path("data").c_str(), 0777);  // the stranger's valid file is written by the receiver
    auto ip = zt::runProgram("/usr/sbin/ip", {"addr", "replace", std::string(kNodeAddress) + "/32", "dev", "lo"});
    ASSERT_EQ(ip.exitCode, 0) << ip.err;
    ASSERT_TRUE(pki.ok());
    ASSERT_TRUE(pki.issue("node", kNodeAddress));
    zel::tls::FaultText fault{};
    ASSERT_TRUE(trust.loadClient(pki.ca().c_str(), fault)) << fault.data();
  }
  bool startReceiver(const std::string& cert = "node") {
    return rig.start({{zel::kCsvAddressEnv, kNodeAddress},
                      {zel::kCsvTlsCertEnv, pki.cert(cert)},
                      {zel::kCsvTlsKeyEnv, pki.key(cert)},
                      {zel::kCsvTlsCaEnv, pki.ca()}});
  }
  // Listeners on port 10011 (0x271B) in this namespace.
  static int countListeners() {
    int n = 0;
    for (const std::string& line : zt::splitLines(zt::readFile("/proc/net/tcp"))) {
      if (line.find(":271B 00000000:0000 0A") != std::string::npos) ++n;
    }
    return n;
  }
  // Registers `key` for worker slot `index` as the given process.
  void registerKey(int index, pid_t pid, const std::string& key) {
    char rel[32];
    std::snprintf(rel, sizeof rel, zel::kCsvKeyFileFormat, index);
    const std::string path = rig.home().path(rel);
    ASSERT_TRUE(zt::writeFile(path, std::to_string(pid) + " " + key + "\n"));
    ::chmod(path.c_str(), 0600);
  }
  std::string file(const std::string& name, const std::string& key) {
    return keyed("OPENCSV_", rig.data(name), key) + message("PUTCSV__", "k") + header("CLOSECSV", 0);
  }

  csvt::ReceiverRig rig;
  zt::Pki pki;
  zel::tls::Context trust;
};

TEST_F(ReceiverKeyTest, OnlyALiveWorkersKeyOpensAFile) {
  ASSERT_TRUE(startReceiver());
  ASSERT_TRUE(zt::waitUntil([&] { return countListeners() == 2; }, 5000));
  zt::Child worker(rig.home().path("svrbin/zelJobSession"), {"600"});
  zt::Child other(rig.home().path("svrbin/zelJobSession"), {"600"});
  std::string live, replaced, ended, stranger;
  ASSERT_TRUE(zel::access::newCsvKey(live));
  ASSERT_TRUE(zel::access::newCsvKey(replaced));
  ASSERT_TRUE(zel::access::newCsvKey(ended));
  ASSERT_TRUE(zel::access::newCsvKey(stranger));
  const std::string both = csvt::kAnswerOk + csvt::kAnswerOk;

  registerKey(0, worker.pid(), replaced);
  registerKey(0, worker.pid(), live);  // the worker's next session
  {
    zt::Child gone(rig.home().path("svrbin/zelJobSession"), {"600"});
    registerKey(1, gone.pid(), ended);
  }  // killed: its key stays in the file
  registerKey(2, other.pid(), std::string(zel::kCsvKeyLen, 'A'));

  struct Case {
    const char* what;
    std::string name, key;
    int outcome;
  } cases[] = {
      {"no key", "none.csv", "0000000000000000", kClosedUnanswered},
      {"a wrong key", "wrong.csv", stranger, kClosedUnanswered},
      {"the key of an ended session", "replayed.csv", replaced, kClosedUnanswered},
      {"the key of an ended worker", "ended.csv", ended, kClosedUnanswered},
      {"a key too short", "short.csv", live.substr(0, 15) + "\n", kClosedUnanswered},
      {"the live worker's key", "live.csv", live, kGotAnswers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(strangerSends(file(c.name, c.key), both, &trust), c.outcome);
  }
  // The live key in the clear: the handshake fails, nothing is read.
  EXPECT_EQ(strangerSends(file("clear.csv", live), both, nullptr), kClosedUnanswered);
  EXPECT_FALSE(zt::fileExists(rig.data("clear.csv")));
  EXPECT_TRUE(zt::waitUntil(
      [&] {
        for (const std::string& m : rig.log()) {
          if (m.rfind("TLS handshake NG[", 0) == 0) return true;
        }
        return false;
      },
      5000));
  EXPECT_EQ(zt::readFile(rig.data("live.csv")), "k\r\n");
  for (const char* refused : {"none.csv", "wrong.csv", "replayed.csv", "ended.csv", "short.csv"}) {
    EXPECT_FALSE(zt::fileExists(rig.data(refused))) << refused;
  }
  EXPECT_TRUE(rig.waitForLog(zt::formatText(zel::logtext::access::kRefused, 65534u, 10011u, "OPENCSV_")));

  // A key file of another account counts for nothing.
  char rel[32];
  std::snprintf(rel, sizeof rel, zel::kCsvKeyFileFormat, 0);
  ASSERT_EQ(::chown(rig.home().path(rel).c_str(), kStranger, kStranger), 0);
  EXPECT_EQ(strangerSends(file("foreign.csv", live), both, &trust), kClosedUnanswered);
  EXPECT_FALSE(zt::fileExists(rig.data("foreign.csv")));

  // Loopback is served as before: the stop arrives there.
  csvt::Peer stop;
  ASSERT_TRUE(stop.send(header("FINISH__", 0)));
  EXPECT_TRUE(rig.ended());
}

// A certificate that senders would refuse stops the receiver at its start,
// with the reason; it never listens on the node's address.
TEST_F(ReceiverKeyTest, ACertificateForAnotherAddressStopsTheStart) {
  ASSERT_TRUE(pki.issue("other", "10.77.0.2"));
  EXPECT_FALSE(startReceiver("other"));
  EXPECT_EQ(rig.receiver().wait(5000), zel::kExitStartFailed);
  EXPECT_TRUE(rig.waitForLog(zt::formatText(zel::logtext::getcsvfile::kTlsSetupNG,
                                            "certificate for 10.77.0.1: IP address mismatch")));
  EXPECT_EQ(countListeners(), 0);
}

TEST(CsvKeyTest, KeysAndHeaders) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string k;
    ASSERT_TRUE(zel::access::newCsvKey(k));
    ASSERT_EQ(k.size(), zel::kCsvKeyLen);
    EXPECT_EQ(k.find_first_not_of(zel::kCsvKeyAlphabet), std::string::npos) << k;
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(zel::access::csvKeyOfHeader(message("OPENCSV_", "/x").c_str()), "");
  EXPECT_EQ(zel::access::csvKeyOfHeader(keyed("OPENCSV_", "/x", "abcdefgh-_012345").c_str()), "abcdefgh-_012345");
}

}  // namespace
