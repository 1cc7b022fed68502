#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "plat_shm.h"
#include "sync_peer.h"
#include "test_support.h"

namespace {

constexpr size_t kSize = 12800;

}  // namespace

TEST(SharedMemory, CreatedZeroFilledAndSharedWithOpeners) {
  zt::TempHome home;
  plat::SharedMemory owner;
  ASSERT_TRUE(owner.create("SHM_SPACE_M", kSize));
  EXPECT_TRUE(owner.isCreator());
  auto* bytes = static_cast<unsigned char*>(owner.data());
  for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(bytes[i], 0) << i;
  bytes[kSize - 1] = 0x5a;

  plat::SharedMemory other;
  ASSERT_TRUE(other.open("SHM_SPACE_M", kSize));
  EXPECT_FALSE(other.isCreator());
  EXPECT_EQ(static_cast<unsigned char*>(other.data())[kSize - 1], 0x5a);
}

TEST(SharedMemory, InitialisedBeforeItIsVisible) {
  zt::TempHome home;
  plat::SharedMemory owner;
  int value = 180;
  // The callback fills the memory during create, so the opener below must find 180 without any
  // later write by the owner.
  ASSERT_TRUE(owner.create(
      "X", 64, [](void* b, void* v) { std::memcpy(b, v, sizeof(int)); }, &value));
  plat::SharedMemory other;
  ASSERT_TRUE(other.open("X", 64));
  EXPECT_EQ(*static_cast<int*>(other.data()), 180);
}

TEST(SharedMemory, OpenFailures) {
  zt::TempHome home;
  plat::SharedMemory owner;
  ASSERT_TRUE(owner.create("small", 64));
  struct Case {
    const char* name;
    size_t size;
    int err;
  } cases[] = {
      {"missing", 64, ENOENT},
      {"small", 65, EINVAL},  // larger than the object
      {"", 64, EINVAL},
      {"a/b", 64, EINVAL},
  };
  for (const Case& c : cases) {
    plat::SharedMemory m;
    // Cleared for each case so that an error left by the previous one cannot pass for this one.
    errno = 0;
    EXPECT_FALSE(m.open(c.name, c.size)) << c.name;
    EXPECT_EQ(errno, c.err) << c.name;
    EXPECT_FALSE(m.isOpen());
  }
  plat::SharedMemory bad;
  EXPECT_FALSE(bad.create("a/b", 64));
  EXPECT_FALSE(bad.create("zero", 0));
}

// The owner in another process: its object is never touched while it lives;
// once it is gone, a watching opener sees its mapping stale and a new
// creator makes a fresh object of the name.
TEST(SharedMemory, OwnerInAnotherProcess) {
  zt::TempHome home;
  zt::SyncPeer owner(home, {"hold-shm", "SHM_SPACE_D", std::to_string(kSize)});
  ASSERT_TRUE(owner.waitReady());
  plat::SharedMemory second;
  errno = 0;
  EXPECT_FALSE(second.create("SHM_SPACE_D", kSize));
  EXPECT_EQ(errno, EEXIST);
  plat::SharedMemory watcher;
  ASSERT_TRUE(watcher.open("SHM_SPACE_D", kSize, true));
  ASSERT_TRUE(zt::waitUntil([&] { return static_cast<char*>(watcher.data())[0] == 'P'; }, 5000));
  EXPECT_TRUE(watcher.ownerAlive());

  owner.kill();
  EXPECT_FALSE(watcher.ownerAlive());
  plat::SharedMemory late;
  EXPECT_FALSE(late.open("SHM_SPACE_D", kSize)) << "a leftover is never opened";
  plat::SharedMemory fresh;
  ASSERT_TRUE(fresh.create("SHM_SPACE_D", kSize));
  EXPECT_EQ(static_cast<char*>(fresh.data())[0], 0) << "a fresh object, not the leftover";
  EXPECT_FALSE(watcher.ownerAlive()) << "the old mapping stays stale under the new owner";
}
