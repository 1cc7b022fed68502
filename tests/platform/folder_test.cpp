// Folders of the platform layer: what a path is (links followed or not),
// a folder listed and made, and a tree removed without following a link out
// of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "plat_folder.h"
#include "test_support.h"

namespace {

using plat::Links;
using plat::PathKind;

// Each test gets a fresh fixture and so its own temporary home; names such as "file" or "dir" can
// be reused between tests without meeting leftovers.
class FolderTest : public ::testing::Test {
 protected:
  std::string path(const std::string& rel) const { return home_.path("data/" + rel); }
  zt::TempHome home_;
};

TEST_F(FolderTest, PathKindTellsLinksFromWhatTheyLeadTo) {
  ASSERT_TRUE(plat::makeFolder(path("dir")));
  zt::writeFile(path("file"), "x");
  ASSERT_EQ(::symlink(path("file").c_str(), path("toFile").c_str()), 0);
  ASSERT_EQ(::symlink(path("dir").c_str(), path("toDir").c_str()), 0);
  // A symlink can be made to a name that does not exist. This one leads nowhere, so following it
  // must give kMissing while the link itself is still seen.
  ASSERT_EQ(::symlink(path("none").c_str(), path("dangling").c_str()), 0);
  // A fifo stands for whatever is neither file, folder nor link, and has to come out as kOther in
  // both modes.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    // The two differ only for links: "toDir" is kFolder when followed and kLink when not.
    PathKind followed, itself;
  };
  const Case cases[] = {
      {"dir", PathKind::kFolder, PathKind::kFolder},     {"file", PathKind::kFile, PathKind::kFile},
      {"toFile", PathKind::kFile, PathKind::kLink},      {"toDir", PathKind::kFolder, PathKind::kLink},
      {"dangling", PathKind::kMissing, PathKind::kLink}, {"fifo", PathKind::kOther, PathKind::kOther},
      {"none", PathKind::kMissing, PathKind::kMissing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::pathKind(path(c.name), Links::kFollow), c.followed) << c.name;
    EXPECT_EQ(plat::pathKind(path(c.name), Links::kNoFollow), c.itself) << c.name;
  }
  std::vector<std::string> names;
  ASSERT_TRUE(plat::listFolder(home_.path("data"), names));
  // Folder entries come in no promised order, hence the sort. The expected list has the dangling
  // link in it, but neither "." nor "..".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling", "dir", "fifo", "file", "toDir", "toFile"}));
  errno = 0;
  EXPECT_FALSE(plat::listFolder(path("none"), names));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FolderTest, MakeFolderTakesAnExistingOneMakeNewFolderDoesNot) {
  ASSERT_EQ(::chmod(home_.path("data").c_str(), 0755), 0);
  // The umask belongs to the whole process, so it is put back at the end; the checks in between
  // are EXPECTs, which do not return early and skip that. With 022, a mode of 0750 loses nothing,
  // while 0777 becomes 0755.
  const mode_t oldMask = ::umask(022);
  EXPECT_TRUE(plat::makeNewFolder(path("new"), 0750));
  EXPECT_EQ(plat::permissionBits(path("new")), 0750u);
  // Asks for a mode other than the folder's own, so that a change to the existing folder would
  // show.
  EXPECT_TRUE(plat::makeFolder(path("new"), 0777));
  EXPECT_EQ(plat::permissionBits(path("new")), 0750u) << "an existing folder is left as it is";
  errno = 0;
  EXPECT_FALSE(plat::makeNewFolder(path("new"), 0750));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(plat::makeFolder(path("other"), 0777));
  EXPECT_EQ(plat::permissionBits(path("other")), 0755u) << "less the umask";
  zt::writeFile(path("file"), "x");
  EXPECT_FALSE(plat::makeFolder(path("file"))) << "a file in the folder's place";
  // Only the last part of a path is made. The missing parent fails the call and is not created on
  // the way, which the 0 bits of a path that is not there confirm.
  EXPECT_FALSE(plat::makeFolder(path("missing/below")));
  EXPECT_EQ(plat::permissionBits(path("missing")), 0u);
  ::umask(oldMask);
}

TEST_F(FolderTest, RemoveTreeRemovesLinksNotWhatTheyLeadTo) {
  ASSERT_TRUE(plat::makeFolder(path("outside")));
  zt::writeFile(path("outside/kept"), "kept");
  ASSERT_TRUE(plat::makeFolder(path("tree")));
  ASSERT_TRUE(plat::makeFolder(path("tree/a")));
  ASSERT_TRUE(plat::makeFolder(path("tree/a/b")));
  zt::writeFile(path("tree/a/b/f"), "f");
  zt::writeFile(path("tree/g"), "g");
  // The link sits two levels down and leads to a folder with a file in it; a removal that followed
  // it would delete "outside/kept".
  ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/a/link").c_str()), 0);

  EXPECT_TRUE(plat::removeTree(path("tree")));
  EXPECT_EQ(plat::pathKind(path("tree"), Links::kNoFollow), PathKind::kMissing);
  EXPECT_EQ(zt::readFile(path("outside/kept")), "kept");
  EXPECT_TRUE(plat::removeTree(path("tree"))) << "nothing there counts as removed";

  // The same rule for the starting path: when the tree named is itself a link, the contents of the
  // folder it leads to must survive.
  ASSERT_EQ(::symlink(path("outside").c_str(), path("rootLink").c_str()), 0);
  EXPECT_TRUE(plat::removeTree(path("rootLink")));
  EXPECT_EQ(zt::readFile(path("outside/kept")), "kept");
}

}  // namespace
