#include "escort_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "plat_path.h"
#include "plat_proccheck.h"
#include "plat_sync.h"
#include "zel_limits.h"
#include "zel_localsock.h"
#include "zel_message.h"
#include "zel_objects.h"
#include "zel_shm.h"
#include "zel_shmcom.h"

namespace et {

std::string helperPath(const std::string& name) { return zt::buildDir() + "/helpers/" + name; }

// Pads or cuts the command to 8 characters. Numbers are padded to 8 digits but not cut, so a
// length of 100000000 takes 9 and pushes the last digit of number off the end.
std::string header(const std::string& command, long length, int number) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%-8.8s%08ld00000000%08d", command.c_str(), length, number);
  return std::string(buf, zel::kHeaderSize);
}

std::string message(const std::string& command, const std::string& payload) {
  return header(command, static_cast<long>(payload.size())) + payload;
}

std::string exchange(const std::string& bytes, int timeoutMs, bool local) {
  std::string root;
  int fd = !local                      ? zt::connectPort(zel::kPortEscort)
           : plat::installRoot(root) ? zt::connectUnix(plat::homePath(root, zel::kLocalSocketEscort))
                                     : -1;
  if (fd < 0) return "<no connection>";
  zt::sendBytes(fd, bytes);
  // As a client of the system reads: the header, then `length` bytes.
  std::string got = zt::readExactly(fd, zel::kHeaderSize, timeoutMs);
  if (got.size() == zel::kHeaderSize) {
    std::string digits = got.substr(zel::kHdrLength, zel::kHeaderFieldSize);
    size_t length = digits.find_first_not_of("0123456789") == std::string::npos ? std::stoul(digits) : 0;
    got += zt::readExactly(fd, length, timeoutMs);
  }
  zt::closeSocket(fd);
  return got;
}

bool isError(const std::string& reply) {
  return reply.size() == zel::kHeaderSize && reply.compare(0, 24, "NG_ERR__0000000000000000") == 0 &&
         reply.find_first_not_of("0123456789", 24) == std::string::npos;
}

// Returns -1 when the semaphore can't be had, otherwise the raw record result; out is written only
// on 0.
int TestWorker::takeOnce(Request& out) {
  plat::NamedSemaphore lock;
  if (!lock.open(zel::kShmSemName) || lock.wait(zt::scaled(5000)) != plat::WaitResult::kSignaled) return -1;
  std::vector<char> text(zel::kQueueTextBufSize);
  char* p = text.data();
  int32_t slot[zel::kShmSlotWords], length = 0, session = 0, index = 0, waiting = 0;
  int r = zelShmRecordGet(0, zel::kGetTake, slot, &length, &p, &session, &index, &waiting);
  (void)lock.release();  // held by this call alone: it cannot be over its maximum
  if (r == 0) {
    out.text.assign(text.data(), static_cast<size_t>(length));
    out.session = session;
    out.slot = index;
  }
  return r;
}

bool TestWorker::take(Request& out, int timeoutMs) {
  int r = -1;
  // Any result but kGetNothing ends the wait, so an error returns false at once instead of using
  // up the timeout.
  zt::waitUntil([&] { return (r = takeOnce(out)) != zel::kGetNothing; }, timeoutMs);
  return r == 0;
}

// The slot and session filled in by take say where the reply belongs. The event is set only after
// the record is added and the semaphore released, so a woken session finds its reply. False can
// also mean that the reply was added but the event could not be set.
bool TestWorker::reply(const Request& request, const std::string& text, bool signal) {
  plat::NamedSemaphore lock;
  if (!lock.open(zel::kShmSemName) || lock.wait(zt::scaled(5000)) != plat::WaitResult::kSignaled) return false;
  int32_t waiting = 0;
  int r = zelShmRecordAdd(text.data(), static_cast<int32_t>(text.size()), zel::kAddReply, request.slot, request.session,
                          &waiting);
  (void)lock.release();
  if (r != 0) return false;
  if (!signal) return true;
  char name[16];
  std::snprintf(name, sizeof name, zel::kSessionEventFormat, request.session);
  plat::NamedEvent event;
  return event.open(name) && event.set();
}

bool TestWorker::answer(const std::string& text, Request* taken) {
  Request r;
  if (!take(r)) return false;
  if (taken != nullptr) *taken = r;
  return reply(r, text);
}

std::vector<int> readStatus() {
  int32_t status[zel::kShmStatusWords];
  if (zelShmReadStatus(status) != 0) return {};
  return std::vector<int>(status, status + zel::kShmStatusWords);
}

void EscortTest::SetUp() {
  home_ = std::make_unique<zt::TempHome>();
  // svrbin is a folder of its own: the real dispatcher of the build must not
  // start and compete with the test worker.
  std::filesystem::remove_all(home_->path("svrbin"));
  std::filesystem::create_directory(home_->path("svrbin"));
  standin_ = std::make_unique<zt::Child>(helperPath("zelServer") + zt::kProgramSuffix, std::vector<std::string>{});
  // Ready once the stand-in has exec'ed: its own executable is zelServer.
  ASSERT_TRUE(zt::waitUntil([&] { return plat::isServerProcessPath(zt::executableOf(standin_->pid())); }, 5000));
}

// Reverse order of creation, so the home outlives the Child objects started on it.
void EscortTest::TearDown() {
  escort_.reset();
  standin_.reset();
  home_.reset();
}

void EscortTest::installStandinDispatcher() {
  ASSERT_TRUE(zt::linkProgram(helperPath("zelExecJob"), home_->path("svrbin/zelExecJob")));
}

std::unique_ptr<zt::Child> EscortTest::runEscort(const std::vector<std::string>& args) {
  return std::make_unique<zt::Child>(zt::binDir() + "/zelEscort", args, escortEnv_);
}

void EscortTest::startEscort() {
  escort_ = runEscort({"ESCORT"});
  char last[16];
  std::snprintf(last, sizeof last, zel::kSessionEventFormat, zel::kSessionCount - 1);
  // The session events are made last, after the listener is up.
  bool up = zt::waitUntil(
      [&] {
        plat::NamedEvent e;
        return e.open(last);
      },
      10000);
  // A failed ASSERT leaves only this function; the calling test runs on unless it checks
  // HasFatalFailure().
  ASSERT_TRUE(up) << "zelEscort did not come up; log:\n" << zt::readFile(logPath());
}

std::vector<EscortTest::LogLine> EscortTest::logLines() const {
  std::vector<LogLine> out;
  for (const std::string& line : zt::splitLines(zt::readFile(logPath()))) {
    if (line.empty()) continue;
    LogLine l;
    constexpr size_t kName = zel::kTimeStampLen + 1;
    constexpr size_t kMessage = kName + zel::kLogNameWidth + 1;
    // With a stamp of, say, 10 characters and a name of 8, the colons sit at 10 and 19 and the
    // message starts at 20.
    if (line.size() < kMessage || line[zel::kTimeStampLen] != ':' || line[kMessage - 1] != ':') {
      l.message = "<malformed line> " + line;
      out.push_back(l);
      continue;
    }
    l.stamp = line.substr(0, zel::kTimeStampLen);
    l.name = line.substr(kName, zel::kLogNameWidth);
    // For an all-blank name find_last_not_of gives npos, and npos + 1 is 0, so the whole name is
    // erased.
    l.name.erase(l.name.find_last_not_of(' ') + 1);
    l.message = line.substr(kMessage);
    out.push_back(l);
  }
  return out;
}

bool EscortTest::logHas(const std::string& message) const {
  for (const auto& l : logLines()) {
    if (l.message == message) return true;
  }
  return false;
}

bool EscortTest::logHasPrefix(const std::string& prefix) const {
  for (const auto& l : logLines()) {
    // compare stops at the end of a shorter message, which then doesn't match; an empty prefix
    // matches any line.
    if (l.message.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool EscortTest::waitForLog(const std::string& message, int timeoutMs) const {
  return zt::waitUntil([&] { return logHas(message); }, timeoutMs);
}

}  // namespace et
