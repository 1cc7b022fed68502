#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "plat_sync.h"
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
  WaitResult got = WaitResult::kFailed;
  std::atomic<long> tid{0};
  std::thread waiter([&] {
    tid = zt::currentThreadId();
    got = s.wait(zt::scaled(10000));
  });
  // Released while the waiter sleeps on it, so the release must wake it.
  ASSERT_TRUE(zt::waitUntil([&] { return tid != 0 && zt::sleepingInKernel(tid); }, 5000));
  ASSERT_TRUE(s.release());
  waiter.join();
  EXPECT_EQ(got, WaitResult::kSignaled);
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
