// Where the objects are the platform layer's own, in shared memory: the
// creator owns the name, and a dead holder of the object's mutex is
// recovered.
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "forked_child.h"
#include "plat_shm.h"
#include "plat_sync.h"
#include "plat_sync_block.h"
#include "test_support.h"
#include "zel_objects.h"

using plat::NamedEvent;
using plat::NamedSemaphore;
using plat::WaitResult;

TEST(NamedSync, CreatorCloseRemovesTheName) {
  zt::TempHome home;
  NamedEvent owner, opener, later;
  ASSERT_TRUE(owner.create("cgi_event"));
  ASSERT_TRUE(opener.open("cgi_event"));
  opener.close();
  ASSERT_TRUE(opener.open("cgi_event"));
  owner.close();
  EXPECT_FALSE(later.open("cgi_event"));
  EXPECT_TRUE(opener.set()) << "an open handle outlives the name";
  EXPECT_EQ(opener.wait(0), WaitResult::kSignaled);
}

// A process that dies holding the object's mutex does not freeze the others.
TEST(NamedSync, MutexOfADeadHolderIsRecovered) {
  zt::TempHome home;
  NamedSemaphore lock;
  ASSERT_TRUE(lock.create(zel::kShmSemName, 1, 1));
  zt::ForkedChild holder([](zt::ForkedChild& self) {
    plat::SharedMemory raw;
    if (!raw.open(zel::kShmSemName, sizeof(plat::SyncBlock))) return 1;
    auto* block = static_cast<plat::SyncBlock*>(raw.data());
    if (pthread_mutex_lock(&block->mutex) != 0) return 2;
    self.ready();
    ::pause();  // dies holding it
    return 0;
  });
  ASSERT_TRUE(holder.waitReady(5000));
  holder.kill();
  EXPECT_EQ(lock.wait(zt::scaled(5000)), WaitResult::kSignaled);
  EXPECT_EQ(lock.wait(0), WaitResult::kTimeout);
  EXPECT_TRUE(lock.release());
  EXPECT_FALSE(lock.release());
}
