#include "session_table.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "zel_limits.h"

namespace escort {

void sessionEventName(int session, char (&out)[16]) {
  std::snprintf(out, sizeof out, zel::kSessionEventFormat, session);
}

bool SessionTable::allocateBuffers() {
  for (auto& e : entries_) {
    e.buffer.reset(new (std::nothrow) char[zel::kMessageBufSize]);
    if (!e.buffer) {
      errno = ENOMEM;
      return false;
    }
  }
  return true;
}

bool SessionTable::createJobSemaphore() {
  std::lock_guard<std::mutex> guard(lock_);
  return jobSemaphore_.create(zel::kJobSemName, zel::kJobSemInitial, zel::kJobSemMax);
}

bool SessionTable::createSessionEvents(int* failed) {
  for (int s = 0; s < kCount; ++s) {
    char name[16];
    sessionEventName(s, name);
    if (!entries_[static_cast<size_t>(s)].sessionEvent.create(name, false)) {
      *failed = s;
      return false;
    }
  }
  return true;
}

int SessionTable::acquire() {
  std::lock_guard<std::mutex> guard(lock_);
  for (int s = 0; s < kCount; ++s) {
    Entry& e = entries_[static_cast<size_t>(s)];
    if (!e.inUse) {
      e.inUse = true;
      return s;
    }
  }
  return -1;
}

void SessionTable::release(int session) {
  std::lock_guard<std::mutex> guard(lock_);
  entries_[static_cast<size_t>(session)].inUse = false;
}

int SessionTable::inUseCount() {
  std::lock_guard<std::mutex> guard(lock_);
  int n = 0;
  for (const auto& e : entries_) n += e.inUse ? 1 : 0;
  return n;
}

bool SessionTable::releaseJob() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!jobSemaphore_.isOpen()) {
    errno = EBADF;
    return false;
  }
  return jobSemaphore_.release(1);
}

void SessionTable::closeObjects() {
  std::lock_guard<std::mutex> guard(lock_);
  jobSemaphore_.close();
  for (auto& e : entries_) e.sessionEvent.close();
}

}  // namespace escort
