/*
 * Checks named semaphores and auto-reset events within one process, between threads and between
 * processes. Counts are followed step by step with zero-time waits, which take one unit if there
 * is one and otherwise report a time-out at once. Forked children serve as partners, as owners
 * that die, and as processes killed while waiting or while holding the mutex inside the shared
 * block. Time limits go through zt::scaled where a slow machine could otherwise cause a false
 * failure.
 */
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "forked_child.h"
#include "plat_shm.h"
#include "plat_sync.h"
#include "plat_sync_block.h"
#include "plat_time.h"
#include "test_support.h"
#include "zel_objects.h"

using plat::NamedEvent;
using plat::NamedSemaphore;
using plat::WaitResult;

TEST(NamedSemaphore, CreateChecksCountAndMaximum) {
  zt::TempHome home;
  struct Case {
    int initial, maximum;
    bool ok;
  } cases[] = {
      {zel::kJobSemInitial, zel::kJobSemMax, true},
      {zel::kShmSemInitial, zel::kShmSemMax, true},
      {0, 0, false},
      {-1, 1, false},
      {2, 1, false},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each semaphore is gone before the next pass creates the
    // same name.
    NamedSemaphore s;
    errno = 0;
    EXPECT_EQ(s.create("sem", c.initial, c.maximum), c.ok) << c.initial << "/" << c.maximum;
    if (!c.ok) {
      EXPECT_EQ(errno, EINVAL);
    }
  }
}

TEST(NamedSemaphore, ReleaseBeyondTheMaximumFails) {
  zt::TempHome home;
  NamedSemaphore job;
  ASSERT_TRUE(job.create(zel::kJobSemName, zel::kJobSemInitial, zel::kJobSemMax));
  // Exactly kJobSemMax releases fit, so the count starts at 0; one more has to fail with EOVERFLOW
  // and leave the count alone, as the same number of waits then shows.
  for (int i = 0; i < zel::kJobSemMax; ++i) ASSERT_TRUE(job.release()) << i;
  errno = 0;
  EXPECT_FALSE(job.release());
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_FALSE(job.release(0));
  for (int i = 0; i < zel::kJobSemMax; ++i) ASSERT_EQ(job.wait(0), WaitResult::kSignaled) << i;
  EXPECT_EQ(job.wait(0), WaitResult::kTimeout);

  NamedSemaphore lock;
  ASSERT_TRUE(lock.create(zel::kShmSemName, zel::kShmSemInitial, zel::kShmSemMax));
  // The lock starts at its maximum of 1, meaning free. A wait takes it to 0, and only then is
  // there room for a release.
  EXPECT_FALSE(lock.release()) << "an unheld lock cannot be released";
  EXPECT_EQ(lock.wait(0), WaitResult::kSignaled);
  EXPECT_EQ(lock.wait(0), WaitResult::kTimeout);
  EXPECT_TRUE(lock.release());
  // The count is 1 here, so adding 2 would give 3. The wait below still succeeds, which shows that
  // the refused release did not take the existing unit away.
  EXPECT_FALSE(lock.release(2)) << "two would pass the maximum; nothing is added";
  EXPECT_EQ(lock.wait(0), WaitResult::kSignaled);
}

TEST(NamedSemaphore, OpenersShareTheCount) {
  zt::TempHome home;
  NamedSemaphore creator, opener, missing, wrongKind;
  ASSERT_TRUE(creator.create("sem", 0, 5));
  ASSERT_TRUE(opener.open("sem"));
  // The opener's release takes the shared count from 0 to 3; the creator's wait leaves 2, and the
  // moved handle's wait at the end leaves 1.
  ASSERT_TRUE(opener.release(3));
  EXPECT_EQ(creator.wait(0), WaitResult::kSignaled);
  EXPECT_FALSE(missing.open("nothere"));
  NamedEvent ev;
  ASSERT_TRUE(ev.create("ev"));
  EXPECT_FALSE(wrongKind.open("ev")) << "an event is not a semaphore";
  NamedEvent evAsSem;
  EXPECT_FALSE(evAsSem.open("sem"));

  // The moved-from handle must answer with a failure rather than act on the object, which now
  // belongs to moved.
  NamedSemaphore moved(std::move(opener));
  EXPECT_FALSE(opener.isOpen());
  EXPECT_EQ(opener.wait(0), WaitResult::kFailed);
  EXPECT_FALSE(opener.release());
  EXPECT_EQ(moved.wait(0), WaitResult::kSignaled);
}

TEST(NamedSemaphore, WaitTimesOut) {
  zt::TempHome home;
  NamedSemaphore s;
  ASSERT_TRUE(s.create("sem", 0, 1));
  for (int timeoutMs : {0, 50, 200}) {
    int64_t start = plat::monotonicMs();
    EXPECT_EQ(s.wait(timeoutMs), WaitResult::kTimeout);
    int64_t took = plat::monotonicMs() - start;
    // Returning early is an error however short the gap, whereas the upper limit leaves 2000 ms,
    // scaled, for a busy machine.
    EXPECT_GE(took, timeoutMs);
    EXPECT_LT(took, timeoutMs + zt::scaled(2000));
  }
}

TEST(NamedSemaphore, ReleaseWakesASleepingThread) {
  zt::TempHome home;
  NamedSemaphore s;
  ASSERT_TRUE(s.create("sem", 0, 1));
  // Written by the waiter without a lock and read only after join(), which orders the two; tid is
  // read while the thread runs and so must be atomic.
  WaitResult got = WaitResult::kFailed;
  std::atomic<pid_t> tid{0};
  std::thread waiter([&] {
    tid = ::gettid();
    got = s.wait(zt::scaled(10000));
  });
  // Released while the waiter sleeps on it, so the release must wake it.
  ASSERT_TRUE(zt::waitUntil([&] { return tid != 0 && zt::sleepingInKernel(tid); }, 5000));
  ASSERT_TRUE(s.release());
  waiter.join();
  EXPECT_EQ(got, WaitResult::kSignaled);
  // The woken waiter took the only unit, so nothing is left for a second wait.
  EXPECT_EQ(s.wait(0), WaitResult::kTimeout);
}

TEST(NamedEvent, AutoReset) {
  zt::TempHome home;
  NamedEvent ev;
  ASSERT_TRUE(ev.create("SES00000"));
  EXPECT_EQ(ev.wait(0), WaitResult::kTimeout);
  EXPECT_TRUE(ev.set());
  // An event holds no count: two sets before a wait still let only one wait through.
  EXPECT_TRUE(ev.set()) << "set on a set event does nothing, successfully";
  EXPECT_EQ(ev.wait(0), WaitResult::kSignaled);
  EXPECT_EQ(ev.wait(0), WaitResult::kTimeout) << "one wait resets it";

  NamedEvent initially;
  ASSERT_TRUE(initially.create("SES00001", true));
  EXPECT_EQ(initially.wait(0), WaitResult::kSignaled);
  EXPECT_EQ(initially.wait(20), WaitResult::kTimeout);
}

TEST(NamedSync, CrossProcessWakeUp) {
  zt::TempHome home;
  NamedSemaphore job;
  NamedEvent answer;
  ASSERT_TRUE(job.create(zel::kJobSemName, 0, zel::kJobSemMax));
  ASSERT_TRUE(answer.create("SES00042"));
  // Both objects exist before the fork, so the child can open them at once. A release made before
  // the child waits is not lost, because it stays in the count.
  zt::ForkedChild child([](zt::ForkedChild&) {
    NamedSemaphore j;
    NamedEvent a;
    if (!j.open(zel::kJobSemName) || !a.open("SES00042")) return 1;
    for (int i = 0; i < 3; ++i) {
      if (j.wait(zt::scaled(10000)) != WaitResult::kSignaled) return 2;
      if (!a.set()) return 3;
    }
    return 0;
  });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(job.release());
    // Waiting for each answer before the next release keeps two sets from merging into one, so
    // three rounds need exactly three answers.
    ASSERT_EQ(answer.wait(zt::scaled(10000)), WaitResult::kSignaled) << i;
  }
  EXPECT_EQ(child.wait(10000), 0);
}

TEST(NamedSync, LiveOwnerAndDeadLeftover) {
  zt::TempHome home;
  zt::ForkedChild owner([](zt::ForkedChild& self) {
    NamedSemaphore s;
    NamedEvent e;
    if (!s.create(zel::kShmSemName, 1, 1) || !e.create("SES00099")) return 1;
    self.ready();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(owner.waitReady(5000));

  NamedSemaphore s;
  NamedEvent e;
  errno = 0;
  EXPECT_FALSE(s.create(zel::kShmSemName, 1, 1));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(e.create("SES00099"));
  ASSERT_TRUE(s.open(zel::kShmSemName));
  // This wait also shows that the refused create left the owner's object usable.
  EXPECT_EQ(s.wait(0), WaitResult::kSignaled) << "the live owner's object, count 1";
  // Closed so that the same variable can be opened again, and later used to create, once the owner
  // is dead.
  s.close();

  owner.kill();
  // Opening must fail although the killed owner could not remove the name itself; create is the
  // call that may take the name over.
  EXPECT_FALSE(s.open(zel::kShmSemName)) << "the owner is gone";
  EXPECT_FALSE(e.open("SES00099"));
  ASSERT_TRUE(s.create(zel::kShmSemName, 0, 1)) << "the leftover is replaced";
  EXPECT_EQ(s.wait(0), WaitResult::kTimeout) << "with the new count";
  EXPECT_TRUE(e.create("SES00099"));
}

TEST(NamedSync, CreatorCloseRemovesTheName) {
  zt::TempHome home;
  NamedEvent owner, opener, later;
  ASSERT_TRUE(owner.create("cgi_event"));
  ASSERT_TRUE(opener.open("cgi_event"));
  opener.close();
  ASSERT_TRUE(opener.open("cgi_event"));
  // Only the creator's close removes the name; the opener's close above left it in place for a
  // second open.
  owner.close();
  EXPECT_FALSE(later.open("cgi_event"));
  EXPECT_TRUE(opener.set()) << "an open handle outlives the name";
  EXPECT_EQ(opener.wait(0), WaitResult::kSignaled);
}

// A process killed while it waits leaves nothing behind that could block the
// next release (unlike a pthread condition variable in shared memory).
TEST(NamedSync, KilledWaiterDoesNotBlockReleases) {
  zt::TempHome home;
  NamedSemaphore job;
  ASSERT_TRUE(job.create(zel::kJobSemName, 0, zel::kJobSemMax));
  // Each round adds one unit and the second child takes it, so the count is 0 again and the next
  // doomed child really has to sleep.
  for (int round = 0; round < 4; ++round) {
    zt::ForkedChild doomed([](zt::ForkedChild&) {
      NamedSemaphore j;
      if (!j.open(zel::kJobSemName)) return 1;
      (void)j.wait();  // killed while it waits
      return 0;
    });
    // Killing the child before it sleeps in wait() would not test the case, so the parent first
    // watches for that state.
    ASSERT_TRUE(zt::waitUntil([&] { return doomed.sleeping(); }, 5000));
    doomed.kill();
    ASSERT_TRUE(job.release()) << round;
    // A fresh process takes the unit, which shows that the dead waiter neither consumed it nor
    // blocked the way to it.
    zt::ForkedChild next([](zt::ForkedChild&) {
      NamedSemaphore j;
      if (!j.open(zel::kJobSemName)) return 1;
      return j.wait(zt::scaled(10000)) == WaitResult::kSignaled ? 0 : 2;
    });
    EXPECT_EQ(next.wait(10000), 0) << round;
  }
}

// A process that dies holding the object's mutex does not freeze the others.
TEST(NamedSync, MutexOfADeadHolderIsRecovered) {
  zt::TempHome home;
  NamedSemaphore lock;
  ASSERT_TRUE(lock.create(zel::kShmSemName, 1, 1));
  zt::ForkedChild holder([](zt::ForkedChild& self) {
    plat::SharedMemory raw;
    // Opens the semaphore's name as plain shared memory to reach the mutex inside its block, which
    // the semaphore's own methods do not leave locked on return.
    if (!raw.open(zel::kShmSemName, sizeof(plat::SyncBlock))) return 1;
    auto* block = static_cast<plat::SyncBlock*>(raw.data());
    if (pthread_mutex_lock(&block->mutex) != 0) return 2;
    self.ready();
    ::pause();  // dies holding it
    return 0;
  });
  ASSERT_TRUE(holder.waitReady(5000));
  holder.kill();
  // The dead child held the mutex but did not touch the count, which is still 1: this wait takes
  // it to 0, the next one times out, one release brings it back to 1 and a second is refused.
  EXPECT_EQ(lock.wait(zt::scaled(5000)), WaitResult::kSignaled);
  EXPECT_EQ(lock.wait(0), WaitResult::kTimeout);
  EXPECT_TRUE(lock.release());
  EXPECT_FALSE(lock.release());
}
