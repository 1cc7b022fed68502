// Named semaphores and events between processes: the other process is the
// sync_peer program, so these run on every system.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "plat_sync.h"
#include "sync_peer.h"
#include "test_support.h"
#include "zel_objects.h"

using plat::NamedEvent;
using plat::NamedSemaphore;
using plat::WaitResult;

TEST(NamedSync, CrossProcessWakeUp) {
  zt::TempHome home;
  NamedSemaphore job;
  NamedEvent answer;
  ASSERT_TRUE(job.create(zel::kJobSemName, 0, zel::kJobSemMax));
  ASSERT_TRUE(answer.create("SES00042"));
  zt::SyncPeer peer(home, {"answer", zel::kJobSemName, "SES00042", "3"});
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(job.release());
    ASSERT_EQ(answer.wait(zt::scaled(10000)), WaitResult::kSignaled) << i;
  }
  EXPECT_EQ(peer.wait(10000), 0);
}

TEST(NamedSync, LiveOwnerAndDeadLeftover) {
  zt::TempHome home;
  zt::SyncPeer owner(home, {"hold-sync", zel::kShmSemName, "SES00099"});
  ASSERT_TRUE(owner.waitReady());

  NamedSemaphore s;
  NamedEvent e;
  errno = 0;
  EXPECT_FALSE(s.create(zel::kShmSemName, 1, 1));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(e.create("SES00099"));
  ASSERT_TRUE(s.open(zel::kShmSemName));
  EXPECT_EQ(s.wait(0), WaitResult::kSignaled) << "the live owner's object, count 1";
  s.close();

  owner.kill();
  EXPECT_FALSE(s.open(zel::kShmSemName)) << "the owner is gone";
  EXPECT_FALSE(e.open("SES00099"));
  ASSERT_TRUE(s.create(zel::kShmSemName, 0, 1)) << "the leftover is replaced";
  EXPECT_EQ(s.wait(0), WaitResult::kTimeout) << "with the new count";
  EXPECT_TRUE(e.create("SES00099"));
}

// A process killed while it waits leaves nothing behind that could block the
// next release (unlike a pthread condition variable in shared memory).
TEST(NamedSync, KilledWaiterDoesNotBlockReleases) {
  zt::TempHome home;
  NamedSemaphore job;
  ASSERT_TRUE(job.create(zel::kJobSemName, 0, zel::kJobSemMax));
  for (int round = 0; round < 4; ++round) {
    zt::removeFile(home.path("run/peer.ready"));
    zt::SyncPeer doomed(home, {"wait", zel::kJobSemName});
    ASSERT_TRUE(doomed.waitReady()) << round;
    ASSERT_TRUE(zt::waitUntil([&] { return doomed.sleeping(); }, 5000));
    doomed.kill();
    ASSERT_TRUE(job.release()) << round;
    zt::SyncPeer next(home, {"wait", zel::kJobSemName});
    EXPECT_EQ(next.wait(10000), 0) << round;
  }
}
