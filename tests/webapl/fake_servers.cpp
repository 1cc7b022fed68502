#include "fake_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "test_support.h"
#include "zel_limits.h"
#include "zel_message.h"

namespace wt {

Listener::Listener(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // Lets a new listener bind the port again while old connections are still in TIME_WAIT.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) {
    close(fd_);
    // ok() turns false and start() then does nothing.
    fd_ = -1;
  }
}

Listener::~Listener() {
  stop();
  if (fd_ >= 0) close(fd_);
}

void Listener::start() {
  if (fd_ < 0) return;
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      // The wait ends after 20 ms, so the loop soon sees stopping_.
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      close(c);
    }
  });
}

void Listener::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

// Started here and not in Listener, whose constructor runs before serve() is overridden.
FakeEscort::FakeEscort() : Listener(zel::kPortEscort) { start(); }
// Joins the thread while mu_ and the lists still exist.
FakeEscort::~FakeEscort() { stop(); }

void FakeEscort::setReply(const std::string& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  reply_ = reply;
}

std::vector<std::string> FakeEscort::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FakeEscort::serve(int fd) {
  std::string header = zt::readExactly(fd, zel::kHeaderSize);
  if (header.size() != zel::kHeaderSize) return;
  zel::MessageHeader h;
  zel::parseHeader(header.data(), h);
  std::string text = zt::readExactly(fd, static_cast<size_t>(zel::headerNumber(h.length)));
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::string(h.command) + text);
    // The copy lets the lock go before the reply is sent.
    reply = reply_;
  }
  char out[zel::kHeaderSize];
  zel::formatHeader(out, zel::kCmdOk, static_cast<long>(reply.size()), 0);
  zt::sendBytes(fd, std::string(out, sizeof out) + reply);
}

LogCapture::LogCapture() : Listener(zel::kPortAplLog) { start(); }
LogCapture::~LogCapture() { stop(); }

std::vector<LogLine> LogCapture::lines() {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

bool LogCapture::sync() {
  std::string name = "sync" + std::to_string(++marker_);
  int fd = zt::connectPort(zel::kPortAplLog);
  if (fd < 0) return false;
  // Any record layout will do: serve() takes the name field and the message.
  std::string body =
      std::string(zel::kTimeStampLen, '0') + ":" + name + std::string(zel::kLogNameWidth - name.size(), ' ') + ":";
  char len[8];
  std::snprintf(len, sizeof len, "%05zu", body.size());
  zt::sendBytes(fd, len + body);
  close(fd);
  // Connections are served in the order accepted, so once the marker is stored, the records queued
  // before it are too.
  bool seen = zt::waitUntil(
      [&] {
        for (const auto& l : lines())
          if (l.name == name) return true;
        return false;
      },
      5000);
  std::lock_guard<std::mutex> lock(mu_);
  // Drops the marker as well, also when the wait timed out.
  lines_.clear();
  return seen;
}

bool LogCapture::waitFor(const std::string& utf8Message, int timeoutMs) {
  std::string want = zt::sjis(utf8Message);
  return zt::waitUntil(
      [&] {
        for (const auto& l : lines())
          if (l.message == want) return true;
        return false;
      },
      timeoutMs);
}

void LogCapture::serve(int fd) {
  std::string rec = zt::readLogRecord(fd);
  // Too short for the fixed fields, so the substr() calls below would not hold.
  if (rec.size() < zel::kLogLengthDigits + zel::kLogBodyOverhead) return;
  std::string body = rec.substr(zel::kLogLengthDigits);
  std::string name = body.substr(zel::kTimeStampLen + 1, zel::kLogNameWidth);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::lock_guard<std::mutex> lock(mu_);
  lines_.push_back({name, body.substr(zel::kLogBodyOverhead)});
}

}  // namespace wt
