// Test harness for the CSV path: messages as raw bytes, the log files of a
// test installation, and a running zelGetCsvFile with its system log.
#ifndef ZEL_TESTS_GETCSVFILE_CSV_HARNESS_H
#define ZEL_TESTS_GETCSVFILE_CSV_HARNESS_H

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_listen.h"
#include "test_support.h"
#include "zel_limits.h"
#include "zel_logrecord.h"

namespace csvt {

// A header built by hand (not with the code under test).
inline std::string header(const std::string& command, long length) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%-8.8s%08ld00000000%08d", command.c_str(), length, 0);
  return std::string(buf, zel::kHeaderSize);
}
// The receiver's answers to "OPENCSV_" and "CLOSECSV": a bare header.
const std::string kAnswerOk = header("OK______", 0);
const std::string kAnswerNg = header("NG_ERR__", 0);

inline std::string message(const std::string& command, const std::string& payload) {
  return header(command, static_cast<long>(payload.size())) + payload;
}

// Messages of the log lines that `name` wrote to `file` of the installation.
inline std::vector<std::string> logMessages(const zt::TempHome& home, const char* file, const std::string& name) {
  std::string field = name;
  field.resize(zel::kLogNameWidth, ' ');
  std::string prefix = ":" + field + ":";
  std::vector<std::string> out;
  for (const std::string& line : zt::splitLines(zt::readFile(home.path(file)))) {
    if (line.size() >= zel::kLogBodyOverhead && line.compare(zel::kTimeStampLen, prefix.size(), prefix) == 0) {
      out.push_back(line.substr(zel::kLogBodyOverhead));
    }
  }
  return out;
}

inline size_t countOf(const std::vector<std::string>& v, const std::string& s) {
  size_t n = 0;
  for (const auto& x : v) n += x == s ? 1 : 0;
  return n;
}

inline bool waitForLog(const zt::TempHome& home, const char* file, const std::string& name, const std::string& text,
                       size_t times = 1, int timeoutMs = 5000) {
  return zt::waitUntil([&] { return countOf(logMessages(home, file, name), text) >= times; }, timeoutMs);
}

constexpr char kReceiverName[] = "zelGetCsvFile";

// zelGetCsvFile in a fresh installation, logging to a real zelLogReceive.
class ReceiverRig {
 public:
  ReceiverRig() : syslog_("zelLogReceive", zel::kPortSystemLog) {}
  ~ReceiverRig() {
    receiver_.reset();
    syslog_.stop();
  }

  // Starts the receiver (its environment changed by `env`); true once it listens.
  bool start(const std::map<std::string, std::string>& env = {}) {
    if (!syslog_.ready()) return false;
    receiver_ = std::make_unique<zt::Child>(zt::binDir() + "/zelGetCsvFile", std::vector<std::string>{}, env);
    return zt::waitForListener(zel::kPortCsv, 5000);
  }
  const zt::TempHome& home() const { return home_; }
  std::string data(const std::string& name) const { return home_.path("data/" + name); }
  zt::Child& receiver() { return *receiver_; }

  std::vector<std::string> log() const { return logMessages(home_, zel::kSystemLogFile, kReceiverName); }
  bool waitForLog(const std::string& text, size_t times = 1) const {
    return csvt::waitForLog(home_, zel::kSystemLogFile, kReceiverName, text, times);
  }
  // The receiver ended with status 0.
  bool ended(int timeoutMs = 5000) { return receiver_->wait(timeoutMs) == 0; }

 private:
  zt::TempHome home_;  // first: the log receiver inherits its ZEL_HOME
  // Before any server starts: the CSV module inside a test cluster's server
  // sends as that server's account.
  bool clusterAllowed_ = (zt::allowAccount(home_, "database", zt::clusterServerAccount()), true);
  zt::LogReceiverProcess syslog_;
  std::unique_ptr<zt::Child> receiver_;
};

// A client connection that closes itself.
class Peer {
 public:
  // As the bridge does, nothing is sent before the receiver could learn the
  // sender's account (see zt::waitAccepted).
  Peer() : fd_(zt::connectPort(zel::kPortCsv)) {
    if (fd_ >= 0) zt::waitAccepted(fd_);
  }
  ~Peer() { close(); }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send(const std::string& bytes) { return zt::sendBytes(fd_, bytes); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // As the bridge ends a file: keeps the connection until the receiver has
  // closed it (it knows the sender's account only while it is connected).
  bool finish() {
    const bool closed = fd_ >= 0 && zt::closeAfterServer(fd_);
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

}  // namespace csvt

#endif
