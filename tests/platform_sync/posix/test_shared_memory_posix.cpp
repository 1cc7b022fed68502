// The POSIX objects: files of a private folder in /dev/shm, their owner
// lock, and forked copies of a creator.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "forked_child.h"
#include "plat_names.h"
#include "plat_shm.h"
#include "test_stranger.h"
#include "test_support.h"

namespace {

constexpr size_t kSize = 12800;

// Names in this installation's folder of objects (temporaries included).
int objectsOfThisHome() {
  const std::string folder = "/dev/shm" + plat::scopedName("");
  int n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    }
    ::closedir(d);
  }
  return n;
}

// A start that holds two objects until it is killed.
int holdTwoObjects(zt::ForkedChild& self) {
  plat::SharedMemory a, b;
  if (!a.create("SHM_SPACE_M", 64) || !b.create("SES00003", 64)) return 1;
  self.ready();
  ::pause();
  return 0;
}

}  // namespace

TEST(SharedMemory, NoTemporaryLeftBehind) {
  zt::TempHome home;
  plat::SharedMemory owner;
  ASSERT_TRUE(owner.create("SHM_SPACE_M", kSize));
  EXPECT_EQ(objectsOfThisHome(), 1);
}

TEST(SharedMemory, LiveOwnerIsNeverTouched) {
  zt::TempHome home;
  plat::SharedMemory owner;
  ASSERT_TRUE(owner.create("SHM_SPACE_D", kSize));
  static_cast<char*>(owner.data())[0] = 'L';

  plat::SharedMemory second;
  errno = 0;
  EXPECT_FALSE(second.create("SHM_SPACE_D", kSize));
  EXPECT_EQ(errno, EEXIST);

  // Nor from another process.
  zt::ForkedChild child([](zt::ForkedChild&) {
    plat::SharedMemory m;
    return !m.create("SHM_SPACE_D", kSize) && errno == EEXIST ? 0 : 1;
  });
  EXPECT_EQ(child.wait(5000), 0);

  plat::SharedMemory reader;
  ASSERT_TRUE(reader.open("SHM_SPACE_D", kSize));
  EXPECT_EQ(static_cast<char*>(reader.data())[0], 'L');
}

TEST(SharedMemory, LeftoverOfADeadOwnerIsReplaced) {
  zt::TempHome home;
  zt::ForkedChild child([](zt::ForkedChild& self) {
    plat::SharedMemory m;
    if (!m.create("SHM_SPACE_M", kSize)) return 1;
    static_cast<char*>(m.data())[0] = 'D';
    self.ready();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(child.waitReady(5000));
  {
    plat::SharedMemory whileAlive;
    EXPECT_TRUE(whileAlive.open("SHM_SPACE_M", kSize));
  }
  child.kill();  // dies without removing its name

  plat::SharedMemory reader;
  errno = 0;
  EXPECT_FALSE(reader.open("SHM_SPACE_M", kSize)) << "a leftover reads as missing";
  EXPECT_EQ(errno, ENOENT);

  plat::SharedMemory owner;
  ASSERT_TRUE(owner.create("SHM_SPACE_M", kSize));
  EXPECT_EQ(static_cast<char*>(owner.data())[0], 0) << "a fresh object, not the leftover";
  ASSERT_TRUE(reader.open("SHM_SPACE_M", kSize));
  EXPECT_EQ(objectsOfThisHome(), 1);
}

TEST(SharedMemory, CreatorRemovesTheNameOnClose) {
  zt::TempHome home;
  plat::SharedMemory owner;
  ASSERT_TRUE(owner.create("gone", 64));
  plat::SharedMemory opener;
  ASSERT_TRUE(opener.open("gone", 64));
  opener.close();  // an opener's close leaves the name
  ASSERT_TRUE(opener.open("gone", 64));

  // A forked copy of the creator that closes leaves the name too.
  zt::ForkedChild child([&owner](zt::ForkedChild&) {
    owner.close();
    return 0;
  });
  ASSERT_EQ(child.wait(5000), 0);
  plat::SharedMemory still;
  EXPECT_TRUE(still.open("gone", 64));

  plat::SharedMemory moved(std::move(owner));
  EXPECT_FALSE(owner.isOpen());
  moved.close();
  plat::SharedMemory after;
  EXPECT_FALSE(after.open("gone", 64));
  EXPECT_EQ(objectsOfThisHome(), 0);
  EXPECT_EQ(static_cast<char*>(opener.data())[0], 0) << "mappings outlive the name";
}

TEST(SharedMemory, LeftoversAreRemovedLiveObjectsStay) {
  zt::TempHome home;
  zt::ForkedChild child(holdTwoObjects);
  ASSERT_TRUE(child.waitReady(5000));
  plat::SharedMemory live;
  ASSERT_TRUE(live.create("zelJobSem", 64));
  EXPECT_EQ(plat::removeLeftovers(home.root()), 0) << "every owner is alive";
  child.kill();
  EXPECT_EQ(objectsOfThisHome(), 3);
  EXPECT_EQ(plat::removeLeftovers(home.root()), 2);
  EXPECT_EQ(objectsOfThisHome(), 1);
  plat::SharedMemory reader;
  EXPECT_TRUE(reader.open("zelJobSem", 64));
}

// A start's objects live in a folder only its account may enter: a stranger
// can neither list the names nor make one first, and a folder of that name
// that is not ours alone is never used.
TEST(SharedMemory, ObjectsLiveInAFolderOnlyTheirAccountMayEnter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the stranger";
  zt::TempHome home;
  ASSERT_TRUE(plat::renewObjectKey(home.root()));
  plat::SharedMemory owner;
  ASSERT_TRUE(owner.create("zelWorkerJobs", 64));
  const std::string path = "/dev/shm" + plat::scopedName("zelWorkerJobs");
  const std::string folder = path.substr(0, path.rfind('/'));
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  zt::ForkedChild stranger([&](zt::ForkedChild&) {
    if (!zt::becomeStranger()) return 10;
    if (::opendir(folder.c_str()) != nullptr) return 11;
    if (::open((folder + "/SES00001").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644) >= 0) return 12;
    if (::open(path.c_str(), O_RDONLY) >= 0) return 13;
    return 0;
  });
  EXPECT_EQ(stranger.wait(5000), 0);
  owner.close();
  EXPECT_NE(::lstat(folder.c_str(), &st), 0) << "the last object takes its folder along";

  // A folder of the next name made first by someone else, or open to others.
  ASSERT_TRUE(plat::renewObjectKey(home.root()));
  const std::string next = "/dev/shm" + plat::scopedName("zelShmSem");
  const std::string nextFolder = next.substr(0, next.rfind('/'));
  ASSERT_EQ(::mkdir(nextFolder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(nextFolder.c_str(), zt::kStranger, zt::kStranger), 0);
  plat::SharedMemory squatted;
  EXPECT_FALSE(squatted.create("zelShmSem", 64));
  EXPECT_EQ(errno, EPERM);
  ASSERT_EQ(::chown(nextFolder.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(nextFolder.c_str(), 0755), 0);
  EXPECT_FALSE(squatted.create("zelShmSem", 64));
  EXPECT_FALSE(squatted.open("zelShmSem", 64));
  ::rmdir(nextFolder.c_str());
}

TEST(SharedMemory, LeftoverFoldersOfDeadStartsAreRemoved) {
  zt::TempHome home;
  ASSERT_TRUE(plat::renewObjectKey(home.root()));
  const std::string deadFolder = "/dev/shm" + plat::scopedName("");
  zt::ForkedChild child(holdTwoObjects);
  ASSERT_TRUE(child.waitReady(5000));
  child.kill();
  ASSERT_TRUE(plat::renewObjectKey(home.root()));  // the next start
  plat::SharedMemory live;
  ASSERT_TRUE(live.create("SHM_SPACE_M", 64));
  EXPECT_EQ(plat::removeLeftovers(home.root()), 2);
  struct stat st {};
  EXPECT_NE(::lstat(deadFolder.c_str(), &st), 0) << deadFolder;
  EXPECT_EQ(objectsOfThisHome(), 1);
}
