#include "session_table.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "zel_limits.h"
#include "zel_shm.h"

namespace zel::escort {

void sessionEventName(int session, char (&out)[16]) {
  std::snprintf(out, sizeof out, zel::kSessionEventFormat, session);
}

bool SessionTable::allocateBuffers() {
  for (auto& e : entries_) {
    e.buffer.reset(new (std::nothrow) char[zel::kMessageBufSize]);
    // Zero-filled, so the bytes after a text's first zero byte are defined.
    e.copy.reset(new (std::nothrow) char[zel::kQueueTextBufSize]());
    if (!e.buffer || !e.copy) {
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
    // The create comes first because the open finds the event by its name.
    if (!entry(s).sessionEvent.create(name, false) || !entry(s).sessionWait.open(name)) {
      *failed = s;
      return false;
    }
  }
  return true;
}

int SessionTable::acquire(bool job) {
  std::lock_guard<std::mutex> guard(lock_);
  // With jobsInUse_ at kJobSessionsMax a job request skips the scan and gets -1 even if entries
  // are free, while another command still scans.
  if (!job || jobsInUse_ < kJobSessionsMax) {
    for (int s = 0; s < kCount; ++s) {
      Entry& e = entry(s);
      if (!e.inUse) {
        e.inUse = true;
        e.job = job;
        if (job) ++jobsInUse_;
        return s;
      }
    }
  }
  // Under the same lock as the release, so no release between this failure
  // and the reception's next wait goes unseen.
  starved_ = true;
  return -1;
}

void SessionTable::release(int session) {
  bool wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    Entry& e = entry(session);
    if (e.inUse && e.job) --jobsInUse_;
    if (e.inUse && e.kept) --kept_;
    e.inUse = false;
    e.job = false;
    e.kept = false;
    wake = starved_;
    starved_ = false;
  }
  if (wake) freedEvent_.set();
}

int SessionTable::inUseCount() {
  std::lock_guard<std::mutex> guard(lock_);
  int n = 0;
  for (const auto& e : entries_) n += e.inUse ? 1 : 0;
  return n;
}

bool SessionTable::keep(int session, int keepMax) {
  std::lock_guard<std::mutex> guard(lock_);
  Entry& e = entry(session);
  if (e.kept) return true;
  if (!e.inUse || kept_ >= keepMax || (!e.job && jobsInUse_ >= kJobSessionsMax)) return false;
  if (!e.job) ++jobsInUse_;
  e.job = true;
  e.kept = true;
  ++kept_;
  return true;
}

int SessionTable::keptCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return kept_;
}

void SessionTable::handOver(int session, Arrival arrival) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    entry(session).handedOver = std::move(arrival);
  }
  entry(session).connectionReady.notify_one();
}

Arrival SessionTable::nextConnection(int session) {
  std::unique_lock<std::mutex> guard(lock_);
  Entry& e = entry(session);
  // Testing the stored client, not just the signal, catches a hand-over made before this wait
  // began and ignores spurious wake-ups.
  e.connectionReady.wait(guard, [&e] { return e.handedOver.client.valid(); });
  Arrival a = std::move(e.handedOver);
  // Leaves no valid client behind, so the next call sleeps instead of taking this arrival again.
  e.handedOver = Arrival{};
  return a;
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

}  // namespace zel::escort
