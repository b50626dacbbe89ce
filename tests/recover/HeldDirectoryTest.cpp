// A target directory looked up once, as the kernel looks a path up, and held:
// what a path leads to (links, "..", missing names), and the folders made
// inside the directory held, whatever its path names by then.

#include "recover/HeldDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using Missing = HeldDirectory::Missing;
using test::ListDir;
using test::TempDir;

// The inode of what a descriptor or a path is.
ino_t InodeOf(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}
ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(HeldDirectory, LooksAPathUpAsTheKernelWould) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "a/b").c_str(), 0755), 0);
  test::WriteWholeFile(dir / "file", {'x'});
  ASSERT_EQ(::symlink("a/b", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "absolute").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere/new", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", (dir / "loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (dir / "loop2").c_str()), 0);
  const struct {
    const char* path;  // below dir
    Missing missing;
    int error;
    const char* existing;  // below dir
    std::vector<std::string> names;
  } rows[] = {
      {"a/b", Missing::Fails, 0, "a/b", {}},
      {"a//./b/", Missing::Fails, 0, "a/b", {}},
      // The name cut off by ".." after a missing one: the directory made
      // and written is a, not dir.
      {"x/../a", Missing::MayBeMade, 0, "a", {}},
      {"x/y/../../a/new", Missing::MayBeMade, 0, "a", {"new"}},
      {"x/../a/new/z/..", Missing::MayBeMade, 0, "a", {"new"}},
      {"x/../a", Missing::Fails, ENOENT, nullptr, {}},
      {"a/new/deeper", Missing::MayBeMade, 0, "a", {"new", "deeper"}},
      {"a/new", Missing::Fails, ENOENT, nullptr, {}},
      // A link is followed; ".." after it leaves the directory it leads to.
      {"link/new", Missing::MayBeMade, 0, "a/b", {"new"}},
      {"link/..", Missing::Fails, 0, "a", {}},
      {"absolute/b", Missing::Fails, 0, "a/b", {}},
      {"dangling/more", Missing::MayBeMade, ENOENT, nullptr, {}},
      {"file/new", Missing::MayBeMade, ENOTDIR, nullptr, {}},
      {"file", Missing::MayBeMade, ENOTDIR, nullptr, {}},
      {"loop1/new", Missing::MayBeMade, ELOOP, nullptr, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const HeldDirectory held(dir / row.path, row.missing);
    EXPECT_EQ(held.Error(), row.error) << std::strerror(held.Error());
    EXPECT_EQ(held.MissingNames(), row.names);
    EXPECT_EQ(held.Path(), dir / row.path);
    if (row.existing == nullptr) {
      EXPECT_EQ(held.Existing(), -1);
      continue;
    }
    EXPECT_EQ(InodeOf(held.Existing()), InodeOf(dir / row.existing));
    EXPECT_EQ(held.Complete(), row.names.empty());
  }
  EXPECT_EQ(HeldDirectory("", Missing::MayBeMade).Error(), ENOENT);
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"a", "absolute", "dangling", "file",
                                                           "link", "loop1", "loop2"}))
      << "looking up makes nothing";
}

TEST(HeldDirectory, MakesItsFoldersInTheDirectoryItHolds) {
  // The directory is swapped for a link to another one after the look-up:
  // the folders still to make go into the one that was looked up.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "target").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
  HeldDirectory held(dir / "target/x/../new/deeper", Missing::MayBeMade);
  ASSERT_EQ(held.Error(), 0);
  ASSERT_EQ(held.MissingNames(), (std::vector<std::string>{"new", "deeper"}));
  ASSERT_EQ(::rename((dir / "target").c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", (dir / "target").c_str()), 0);

  ASSERT_TRUE(held.MakeMissing()) << std::strerror(held.Error());
  EXPECT_TRUE(held.Complete());
  EXPECT_EQ(InodeOf(held.Fd()), InodeOf(dir / "moved/new/deeper"));
  EXPECT_EQ(ListDir(dir / "moved"), std::vector<std::string>{"new"}) << "x is never made";
  EXPECT_TRUE(ListDir(dir / "elsewhere").empty());

  // A link put where a folder is to be made is not followed.
  HeldDirectory linked(dir / "moved/through/there", Missing::MayBeMade);
  ASSERT_EQ(linked.MissingNames(), (std::vector<std::string>{"through", "there"}));
  ASSERT_EQ(::symlink("../elsewhere", (dir / "moved/through").c_str()), 0);
  EXPECT_FALSE(linked.MakeMissing());
  EXPECT_TRUE(linked.Error() == ENOTDIR || linked.Error() == ELOOP) << linked.Error();
  EXPECT_EQ(linked.Fd(), -1);
  EXPECT_TRUE(ListDir(dir / "elsewhere").empty());
}

}  // namespace
}  // namespace tovrin
